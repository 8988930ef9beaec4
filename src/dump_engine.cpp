// SPDX-License-Identifier: MIT
// The dump engine as one translation unit: the reading loop's calls into the line layouts
// fold into its per-base loops with any compiler, with or without link-time optimisation.
// Each part stays its own source file; only the build takes them together.
#include "dump_stream.cpp"   // NOLINT(bugprone-suspicious-include)
#include "line_layouts.cpp"  // NOLINT(bugprone-suspicious-include)
