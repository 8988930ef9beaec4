# SPDX-License-Identifier: MIT
# Stands in for a test suite that could not be built: fails with the reason configure gave.
message(FATAL_ERROR "${REASON}")
