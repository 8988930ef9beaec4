// SPDX-License-Identifier: MIT
// vexlorn-restore -o OUTPUT for each kind of thing that OUTPUT can be, as root and as an
// ordinary user: what it writes, what it keeps of the file it replaces, what it refuses
// before reading the dump, and that nothing is ever left beside OUTPUT.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "expect_text.h"
#include "reference_dump.h"
#include "run_program.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace {

// Dumped 16 to a line, these 100 bytes are six full lines and a last one of 4, so the dump ends in
// an incomplete line. The damaged case of the fault tests depends on that.
const std::string restored_bytes = bytes_of_length(100);
// Differs from restored_bytes, so reading a file tells whether it was replaced. It is 37
// characters long; the patch test needs more than 16, so that a tail of old bytes remains after
// the patched line.
const std::string old_bytes = "the file as it was before the restore";

// Writes the dump into the case's own folder, which is why dump.txt turns up in most of the
// expected lists of names, and returns its path.
std::string dump_in(const std::string& folder, const std::string& bytes = restored_bytes) {
  const std::string dump = folder + "/dump.txt";
  write_file(dump, reference_dump(bytes, 16));
  return dump;
}

// One row of a table that run_output_cases works through. It calls make once the dump is written,
// runs the restore on the path that make returned, then calls check with the same folder and path.
struct output_case {
  const char* kind;
  // Makes what stands at OUTPUT in the case's folder and returns OUTPUT's path.
  std::function<std::string(const std::string& folder)> make;
  // The exit status: the tables use 0 for a finished restore and 2 for an OUTPUT that is refused.
  // A refused dump gives 1 in the tests further down.
  int status;
  // A fragment is searched for anywhere in the message, while "" is the stricter demand that
  // standard error stays empty. It may not be null, since its first character is read.
  const char* says;  // on standard error; "" for nothing
  // What must hold afterwards, beside the status and the message.
  std::function<void(const std::string& folder, const std::string& output)> check;
  // Stands last so that a row can leave it out and get the usual 100 bytes.
  std::string bytes = restored_bytes;  // what the dump holds
};

// Compares the whole list, so a leftover temporary file fails the test just as a missing file
// does. The names are taken by value and sorted here, which lets callers give them in any order.
void expect_names(const std::string& folder, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names_in(folder), names);
}

#if defined(_WIN32)
// Windows has one kind of user for these tests: whoever runs them.
program_result restore_as_ordinary_user(const std::vector<std::string>& args) {
  return run_restore(args);
}

// Does nothing, but lets run_output_cases call it without a platform check.
void give_to_ordinary_user(const std::string&) {}

bool make_hard_link(const std::string& target, const std::string& link) {
  return CreateHardLinkA(link.c_str(), target.c_str(), nullptr) != 0;
}
#else
// Turns link's 0 for success into true, to match the Windows function of the same name.
bool make_hard_link(const std::string& target, const std::string& link) {
  return ::link(target.c_str(), link.c_str()) == 0;
}

// Uses lstat, so a symbolic link is described itself and not the file it leads to; the S_ISLNK
// checks depend on this. If the call fails, the test is marked failed and the zeroed structure is
// returned.
struct stat status_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The same number is written out in become_nobody and in the messages expected about a lost owner
// and group, so they have to change together.
constexpr uid_t other_user = 65534;  // nobody

// A command prefix: the restore and its arguments follow it. Clearing the supplementary groups
// matters because setting the user and group alone would leave root's other groups, and the access
// they give.
const std::vector<std::string> become_nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                                "--clear-groups"};

// As an ordinary user: root runs the restore as nobody, anyone else as themselves.
program_result restore_as_ordinary_user(const std::vector<std::string>& args) {
  if (geteuid() != 0) {
    return run_restore(args);
  }
  return run_restore_after(become_nobody, args);
}

// The folder and everything in it become nobody's, with their modes as they were: a change
// of owner clears the set-ID bits.
void give_to_ordinary_user(const std::string& folder) {
  // The iterator yields what is inside the folder but not the folder itself, so that is put in
  // first. The restore needs to own it too, to create and rename files there.
  std::vector<std::string> paths = {folder};
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::filesystem::u8path(folder))) {
    paths.push_back(entry.path().u8string());
  }
  // The other user must be able to pass through the scratch directory to reach the case's folder
  // at all.
  chmod(scratch_dir().c_str(), 0755);
  for (const std::string& path : paths) {
    // The mode has to be read before the owner changes, since afterwards the set-ID bits are
    // already gone.
    const struct stat info = status_of(path);
    // lchown changes a link itself; chown would follow it and fail on the dangling link.
    EXPECT_EQ(lchown(path.c_str(), other_user, other_user), 0) << path;
    // chmod follows links, so calling it for one would put the link's own mode, usually 0777, on
    // the file it points to.
    if (!S_ISLNK(info.st_mode)) {
      // The mask 07777 leaves out the file type and keeps the set-ID and sticky bits with the
      // permissions: a file of mode 06750 gets 06750 back.
      chmod(path.c_str(), info.st_mode & 07777);
    }
  }
}

#endif

// Who runs the restore of a case: whoever runs the suite, or an ordinary user, which root
// becomes for it (the case's folder and files made theirs first).
enum class restorer { suite_user, ordinary_user };

// Runs each row in a folder of its own and goes on after a failed expectation, with the row's kind
// in the trace. The order matters: the dump and OUTPUT must exist before the folder changes hands,
// and the owner must be right before the restore starts.
void run_output_cases(const std::vector<output_case>& cases, const std::string& prefix,
                      restorer who = restorer::suite_user) {
  int number = 0;
  for (const output_case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The counter is raised first, so the third row of the prefix "output-" gets the folder
    // "output-3". A row's number shifts when one is put in before it.
    const std::string folder = case_folder(prefix + std::to_string(++number));
    const std::string dump = dump_in(folder, c.bytes);
    const std::string output = c.make(folder);
    if (who == restorer::ordinary_user) {
      // Comes after make, so that the files and links it created change owner as well.
      give_to_ordinary_user(folder);
    }
    const std::vector<std::string> args = {"-o", output, dump};
    const program_result result =
        who == restorer::ordinary_user ? restore_as_ordinary_user(args) : run_restore(args);
    EXPECT_EQ(result.status, c.status);
    if (*c.says == '\0') {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(from_text_output(result.err).find(c.says), std::string::npos) << result.err;
    }
    c.check(folder, output);
  }
}

std::vector<output_case> cases_on_every_platform() {
  return {
      {"a new file", [](const std::string& f) { return f + "/new.bin"; }, 0, "",
       [](const std::string& f, const std::string& out) {
         EXPECT_TRUE(read_file(out) == restored_bytes);
#if defined(_WIN32)
         // GetFileAttributesA returns all bits set when it fails, so a missing file fails this
         // check too.
         EXPECT_EQ(GetFileAttributesA(out.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
#endif
         expect_names(f, {"dump.txt", "new.bin"});
       }},
      {"a directory",
       [](const std::string& f) {
         std::filesystem::create_directory(std::filesystem::u8path(f + "/folder"));
         return f + "/folder";
       },
       2, "cannot write " /* then the name and: it is a directory */,
       [](const std::string& f, const std::string& out) {
         // Nothing may be left inside the directory either, where a temporary file for OUTPUT
         // might have been put by mistake.
         EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::u8path(out)));
         expect_names(f, {"dump.txt", "folder"});
       }},
      {"a name in a missing folder", [](const std::string& f) { return f + "/none/out.bin"; }, 2,
       "cannot write ",
       [](const std::string& f, const std::string&) { expect_names(f, {"dump.txt"}); }},
      {"the dump's own file", [](const std::string& f) { return f + "/dump.txt"; }, 0, "",
       [](const std::string& f, const std::string& out) {
         // OUTPUT and the dump are one name here, so taking that name over must not cut short the
         // reading of the dump.
         EXPECT_TRUE(read_file(out) == restored_bytes);
         expect_names(f, {"dump.txt"});
       }},
      {"a file with a hard link",
       [](const std::string& f) {
         const std::string out = f + "/out.bin";
         write_file(out, old_bytes);
         EXPECT_TRUE(make_hard_link(out, f + "/other"));
         return out;
       },
       0, "its other hard links keep the old bytes",
       [](const std::string& f, const std::string& out) {
         EXPECT_TRUE(read_file(out) == restored_bytes);
         // The other name still leads to the old file, which shows that OUTPUT was replaced by a
         // new file and not overwritten in place.
         EXPECT_EQ(read_file(f + "/other"), old_bytes);
         expect_names(f, {"dump.txt", "other", "out.bin"});
       }},
      {"a name of 250 characters",
       [](const std::string& f) {
         // Common file systems allow 255 bytes in a name. A temporary name built by adding more
         // than five characters to this one would be too long, so the restore cannot depend on
         // such a name.
         const std::string out = f + "/" + std::string(250, 'n');
         write_file(out, old_bytes);
         return out;
       },
       0, "",
       [](const std::string& f, const std::string& out) {
         EXPECT_TRUE(read_file(out) == restored_bytes);
         expect_names(f, {"dump.txt", std::string(250, 'n')});
       }},
  };
}

// Runs as whoever started the suite; on POSIX the same rows are run again as nobody by a later
// test when that is root.
TEST(RestoreOutput, EachKindOfOutput) {
  run_output_cases(cases_on_every_platform(), "output-");
}

#if defined(_WIN32)

DWORD attributes_of(const std::string& path) {
  return GetFileAttributesA(path.c_str());
}

// A file of the old bytes in folder, with a Windows attribute set.
std::string old_file_with(const std::string& folder, const char* name, DWORD attribute) {
  const std::string path = folder + "/" + name;
  write_file(path, old_bytes);
  SetFileAttributesA(path.c_str(), attribute);
  return path;
}

// Covers what is particular to Windows: a device name that lies in no folder, and the read-only
// and hidden attributes of the file to be replaced.
TEST(RestoreOutput, WindowsDevicesAndAttributes) {
  const std::vector<output_case> cases = {
      {"NUL", [](const std::string&) { return std::string("NUL"); }, 0, "",
       [](const std::string& f, const std::string&) { expect_names(f, {"dump.txt"}); }},
      {"a read-only file",
       [](const std::string& f) { return old_file_with(f, "kept.bin", FILE_ATTRIBUTE_READONLY); },
       2, "it is read-only",
       [](const std::string& f, const std::string& out) {
         EXPECT_EQ(read_file(out), old_bytes);
         expect_names(f, {"dump.txt", "kept.bin"});
         // Windows will not delete a read-only file, so the attribute is taken off once it has
         // been checked and the folder can be removed.
         SetFileAttributesA(out.c_str(), FILE_ATTRIBUTE_NORMAL);
       }},
      {"a hidden file",
       [](const std::string& f) { return old_file_with(f, "hidden.bin", FILE_ATTRIBUTE_HIDDEN); },
       0, "",
       [](const std::string& f, const std::string& out) {
         EXPECT_TRUE(read_file(out) == restored_bytes);
         // The new file has to take over the old one's hidden attribute, whereas a file that did
         // not exist before must come out without it.
         EXPECT_NE(attributes_of(out) & FILE_ATTRIBUTE_HIDDEN, 0u);
         expect_names(f, {"dump.txt", "hidden.bin"});
       }},
  };
  run_output_cases(cases, "windows-output-");
}

#else

// Returns "(none)" when getxattr fails for whatever reason, including a value that does not fit in
// the 256 bytes.
std::string attribute_of(const std::string& path, const char* name) {
  char value[256];
  const ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
  // getxattr adds no terminating zero, so the string is built from the length it returns.
  return length < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(length));
}

std::string make_old_file(const std::string& folder, const char* name) {
  const std::string path = folder + "/" + name;
  write_file(path, old_bytes);
  return path;
}

// ASSERT_EQ needs a function that returns void. When it fails it leaves this helper alone; the
// caller carries on with its failure recorded.
void make_link(const std::string& target, const std::string& link) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

std::vector<output_case> posix_cases() {
  return {
      {"a symbolic link to a file",
       [](const std::string& f) {
         make_old_file(f, "target.bin");
         // A relative target is looked up from the folder the link is in, not from the current
         // directory of the suite or the restore.
         make_link("target.bin", f + "/link");
         return f + "/link";
       },
       0, "",
       [](const std::string& f, const std::string& out) {
         // The link must survive: renaming a new file onto OUTPUT's own name would put a regular
         // file in its place and leave target.bin with the old bytes.
         EXPECT_TRUE(S_ISLNK(status_of(out).st_mode));
         EXPECT_TRUE(read_file(f + "/target.bin") == restored_bytes);
         expect_names(f, {"dump.txt", "link", "target.bin"});
       }},
      {"a symbolic link into another folder",
       [](const std::string& f) {
         std::filesystem::create_directory(f + "/elsewhere");
         make_old_file(f + "/elsewhere", "target.bin");
         make_link("elsewhere/target.bin", f + "/link");
         return f + "/link";
       },
       0, "",
       [](const std::string& f, const std::string&) {
         EXPECT_TRUE(read_file(f + "/elsewhere/target.bin") == restored_bytes);
         // The new file belongs in the target's folder, not the link's, so this is where a
         // leftover would be found.
         expect_names(f + "/elsewhere", {"target.bin"});
       }},
      {"a dangling symbolic link",
       [](const std::string& f) {
         make_link("missing.bin", f + "/link");
         return f + "/link";
       },
       2, "it is a symbolic link to a missing file",
       [](const std::string& f, const std::string& out) {
         EXPECT_TRUE(S_ISLNK(status_of(out).st_mode));
         // The missing target must not have been created through the link.
         expect_names(f, {"dump.txt", "link"});
       }},
      {"a character device", [](const std::string&) { return std::string("/dev/null"); }, 0, "",
       [](const std::string& f, const std::string& out) {
         // Run as root, a restore that replaced its OUTPUT by renaming would turn the machine's
         // /dev/null into a regular file. The bytes have to go into the device instead.
         EXPECT_TRUE(S_ISCHR(status_of(out).st_mode));
         expect_names(f, {"dump.txt"});
       }},
      {"a socket",
       [](const std::string& f) {
         const std::string path = f + "/socket";
         const int server = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // snprintf keeps the path within sun_path and ends it with a zero. The folder's path must
         // be short enough to fit, or the socket is bound under a shortened name.
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
         EXPECT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         // Closing the descriptor leaves the socket's name in the folder, which is all this case
         // needs.
         close(server);
         return path;
       },
       2, "it is a socket",
       [](const std::string& f, const std::string& out) {
         EXPECT_TRUE(S_ISSOCK(status_of(out).st_mode));
         expect_names(f, {"dump.txt", "socket"});
       }},
      {"a file with its own mode, set-user-ID, set-group-ID and a user attribute",
       [](const std::string& f) {
         const std::string out = make_old_file(f, "out.bin");
         // 06750 is set-user-ID (04000) and set-group-ID (02000) on top of 0750. It is set after
         // the file is written, because a write by an ordinary user clears those bits.
         chmod(out.c_str(), 06750);
         // The 6 is the length of "camera" without its terminating zero. The scratch file system
         // has to support user attributes.
         EXPECT_EQ(setxattr(out.c_str(), "user.origin", "camera", 6, 0), 0);
         return out;
       },
       0, "",
       [](const std::string& f, const std::string& out) {
         EXPECT_TRUE(read_file(out) == restored_bytes);
         EXPECT_EQ(status_of(out).st_mode & 07777, 06750u);
         EXPECT_EQ(attribute_of(out, "user.origin"), "camera");
         expect_names(f, {"dump.txt", "out.bin"});
       }},
  };
}

TEST(RestoreOutput, EachKindOfOutputOnPosix) {
  run_output_cases(posix_cases(), "posix-output-");
}

// The same cases when an ordinary user restores, whoever runs the suite: as root, they are
// run again as nobody.
TEST(RestoreOutput, EachKindOfOutputForAnOrdinaryUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the suite's own user is an ordinary one: the cases above are theirs";
  }
  // These prefixes keep the folders apart from those of the runs as the suite's own user.
  run_output_cases(cases_on_every_platform(), "user-output-", restorer::ordinary_user);
  run_output_cases(posix_cases(), "user-posix-output-", restorer::ordinary_user);
}

// The capability set that file capabilities store: version 2, CAP_NET_RAW permitted.
std::string net_raw_capability() {
  // The first word is the version 2 marker with its effective flag set; the second is the low half
  // of the permitted set, where bit 13 is CAP_NET_RAW. The other sets stay empty.
  const std::uint32_t words[5] = {0x02000001u, 1u << 13, 0, 0, 0};
  // The length is passed, so the zero bytes inside are kept and the string has the full 20 bytes.
  return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

TEST(RestoreOutput, RootKeepsAnotherUsersOwnershipButNoCapability) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give a file to another user";
  }
  const std::vector<output_case> cases = {
      {"another user's set-user-ID file",
       [](const std::string& f) {
         const std::string out = make_old_file(f, "out.bin");
         // The owner is changed before the mode is set, since chown would clear the set-user-ID
         // bit again.
         EXPECT_EQ(chown(out.c_str(), other_user, other_user), 0);
         chmod(out.c_str(), 04755);
         return out;
       },
       0, "",
       [](const std::string&, const std::string& out) {
         // Root can give the new file to the old owner, so owner, group and set-user-ID bit must
         // all be carried over. An ordinary user cannot do this, as a later test shows.
         const struct stat info = status_of(out);
         EXPECT_EQ(info.st_uid, other_user);
         EXPECT_EQ(info.st_gid, other_user);
         EXPECT_EQ(info.st_mode & 07777, 04755u);
       }},
      {"a file whose capability vouches for its old bytes",
       [](const std::string& f) {
         const std::string out = make_old_file(f, "out.bin");
         const std::string capability = net_raw_capability();
         EXPECT_EQ(
             setxattr(out.c_str(), "security.capability", capability.data(), capability.size(), 0),
             0);
         EXPECT_EQ(setxattr(out.c_str(), "user.origin", "camera", 6, 0), 0);
         return out;
       },
       0, "",
       [](const std::string&, const std::string& out) {
         EXPECT_EQ(read_file(out), "");
         // The capability must go while the harmless user attribute stays, so the restore has to
         // tell the two apart when it copies attributes.
         EXPECT_EQ(attribute_of(out, "security.capability"), "(none)");
         EXPECT_EQ(attribute_of(out, "user.origin"), "camera");
       },
       // The kernel drops a capability when its file is written: only an empty restore
       // shows whether one was copied.
       ""},
  };
  run_output_cases(cases, "root-output-");
}

// A folder in which nobody may create and rename files. Without the sticky bit, write permission
// on the folder is enough to replace root's files in it. The modes are set with chmod because a
// umask does not reduce them.
std::string open_folder(const std::string& name) {
  const std::string folder = case_folder(name);
  chmod(folder.c_str(), 0777);
  chmod(scratch_dir().c_str(), 0755);
  return folder;
}

TEST(RestoreOutput, AnOrdinaryUserCannotTakeWhatIsNotTheirs) {
  {
    SCOPED_TRACE("a read-only file is refused before the dump is read");
    const std::string folder = open_folder("user-read-only");
    const std::string dump = dump_in(folder);
    const std::string out = make_old_file(folder, "out.bin");
    chmod(out.c_str(), 0444);
    if (geteuid() == 0) {
      // The file is made the restoring user's own, so the refusal comes from its mode and not from
      // its owner.
      EXPECT_EQ(chown(out.c_str(), other_user, other_user), 0);
    }
    const program_result result = restore_as_ordinary_user({"-o", out, dump});
    EXPECT_EQ(result.status, 2);
    // The folder is open, so the system itself would allow a rename over this file. The refusal
    // has to come from the restore's own check of whether OUTPUT may be written.
    EXPECT_NE(result.err.find("it may not be written: Permission denied"), std::string::npos)
        << result.err;
    EXPECT_EQ(read_file(out), old_bytes);
    expect_names(folder, {"dump.txt", "out.bin"});
  }
  // The blocks below need files that belong to root and a restore by somebody else, which an
  // ordinary user's suite cannot set up.
  if (geteuid() != 0) {
    return;
  }
  {
    SCOPED_TRACE("root's set-user-ID file loses the bit when it changes owner, and says so");
    const std::string folder = open_folder("user-set-user-id");
    const std::string dump = dump_in(folder);
    const std::string out = make_old_file(folder, "out.bin");
    // Writable for everyone, so nobody passes the check that refused the file above.
    chmod(out.c_str(), 04777);
    const program_result result = restore_as_ordinary_user({"-o", out, dump});
    EXPECT_EQ(result.status, 0) << result.err;
    const struct stat info = status_of(out);
    EXPECT_EQ(info.st_uid, other_user);
    // 04777 becomes 0777. With the bit kept, a program that ran as root would now run as user
    // 65534, since the new file is theirs.
    EXPECT_EQ(info.st_mode & 07777, 0777u);
    EXPECT_TRUE(read_file(out) == restored_bytes);
    // The whole of standard error is compared, so the three messages must come in this order,
    // owner, group, then the bit, with nothing else between them.
    EXPECT_EQ(result.err, "vexlorn-restore: " + out +
                              ": its owner, 0, could not be kept: the new file's is 65534\n"
                              "vexlorn-restore: " +
                              out +
                              ": its group, 0, could not be kept: the new file's is 65534\n"
                              "vexlorn-restore: " +
                              out + ": its set-user-ID bit is dropped\n");
  }
  {
    SCOPED_TRACE("a refused dump says nothing of an owner that was never changed");
    const std::string folder = open_folder("user-refused-owner");
    const std::string dump = folder + "/dump.txt";
    // G is no hexadecimal digit, so the dump is refused while it is being read, after OUTPUT has
    // been accepted.
    write_file(dump, "000000  4G\n");
    const std::string out = make_old_file(folder, "out.bin");
    chmod(out.c_str(), 0666);
    const program_result result = restore_as_ordinary_user({"-o", out, dump, "16"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.find("could not be kept"), std::string::npos) << result.err;
    EXPECT_EQ(status_of(out).st_uid, 0u);
  }
  {
    SCOPED_TRACE("a folder the user may not write");
    const std::string folder = case_folder("user-closed-folder");
    const std::string dump = dump_in(folder);
    // Root owns this folder, so nobody can read the dump in it but cannot create a file. The
    // scratch directory was already opened by open_folder in the blocks above.
    chmod(folder.c_str(), 0755);
    const program_result result = restore_as_ordinary_user({"-o", folder + "/new.bin", dump});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
    expect_names(folder, {"dump.txt"});
  }
}

// /dev/stdout leads through /proc to whatever standard output is: a pipe takes the bytes.
TEST(RestoreOutput, DevStdoutIsStandardOutputEvenAPipe) {
  const std::string dump = dump_in(case_folder("dev-stdout"));
  // The last "sh" becomes $0, so "$@" is exactly the restore and its arguments. A pipeline's
  // status is that of its last command, cat, so it is the bytes received that show the restore
  // worked.
  const program_result piped =
      run_restore_after({"sh", "-c", "\"$@\" | cat", "sh"}, {"-o", "/dev/stdout", dump});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out == restored_bytes);
  const program_result to_file = run_restore({"-o", "/dev/stdout", dump});
  EXPECT_EQ(to_file.status, 0) << to_file.err;
}

TEST(RestoreOutput, AFifoTakesTheBytesAsTheyCome) {
  const std::string folder = case_folder("fifo-output");
  const std::string dump = dump_in(folder);
  const std::string fifo = folder + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO to read waits for a writer, so the reader needs its own thread; on this one the
  // test would stop before it started the restore.
  std::thread reader([&] { received = read_file(fifo); });
  const program_result result = run_restore({"-o", fifo, dump});
  // If the restore failed before it opened the FIFO, the reader would wait for good. Opening and
  // closing the writing end lets it see the end of the file. Without a reader, O_NONBLOCK makes
  // open fail at once instead of waiting.
  const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // a reader still waiting
  if (release >= 0) {
    close(release);
  }
  // The thread writes to received, so it may be looked at only after the join.
  reader.join();
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(received == restored_bytes);
  // Still a FIFO, so the bytes went through it and no file was renamed over it.
  EXPECT_TRUE(S_ISFIFO(status_of(fifo).st_mode));
}

TEST(RestoreOutput, ARefusedOutputIsRefusedBeforeTheDumpIsRead) {
  // The dump is a FIFO that this process holds open and never writes: a restore that read
  // it would wait for good.
  const std::string folder = case_folder("refused-early");
  const std::string fifo = folder + "/dump.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // On Linux, opening a FIFO for both reading and writing does not wait for another process. It
  // also counts as a writer, so a reader gets no end of file as long as it is held.
  const int held = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  const program_result result = run_restore({"-o", folder, fifo});
  // Must come after the restore has ended: closed earlier, it would turn the endless wait into an
  // empty dump.
  close(held);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("it is a directory"), std::string::npos) << result.err;
}

TEST(RestoreOutput, AFileSizeLimitIsAFailedWrite) {
  const std::string folder = case_folder("size-limit");
  const std::string dump = folder + "/dump.txt";
  write_file(dump, reference_dump(bytes_of_length(200000), 16));
  const std::string out = make_old_file(folder, "out.bin");
  // The limit of 65536 bytes is passed partway through the 200000. By default the system then
  // sends SIGXFSZ, which kills the process; for the status and message expected below, the restore
  // must outlive it and see the write fail.
  const program_result result = run_restore_after({"prlimit", "--fsize=65536"}, {"-o", out, dump});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
  EXPECT_EQ(read_file(out), old_bytes);
  expect_names(folder, {"dump.txt", "out.bin"});
}

#if defined(VEXLORN_FAULT_INJECTION)
// The failure paths of -o that only a failed system call reaches.
TEST(RestoreOutput, EachFailedStepLeavesOutputAsItWas) {
  const struct {
    // Handed to the preloaded library in VEXLORN_FAULT. Several names are separated by commas:
    // "tmpfile,fsync" first forces the hidden name, then fails a later step.
    const char* fault;
    int status;
    const char* says;
    // True for "folder-fsync" even though its status is 2: the rename is already done when syncing
    // the folder fails, so the old bytes cannot be expected back.
    bool replaced;         // OUTPUT holds the new bytes after all
    bool damaged = false;  // the dump is refused
  } cases[] = {
      {"fsync", 2, "cannot write", false},
      {"linkat", 2, "cannot write", false},
      {"renameat", 2, "cannot write", false},
      {"folder-fsync", 2, "it has been replaced, but its folder could not be synced", true},
      // A hidden name instead of an unnamed file, removed when a later step fails.
      {"tmpfile", 0, "", true},
      {"tmpfile,fsync", 2, "cannot write", false},
      {"tmpfile,renameat", 2, "cannot write", false},
      {"tmpfile", 1, "expected the end of the dump after its incomplete last line", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // "tmpfile" occurs twice in the table, so the suffix gives the damaged run a folder of its
    // own.
    const std::string folder =
        case_folder(std::string("fault-") + c.fault + (c.damaged ? "-damaged" : ""));
    const std::string dump = dump_in(folder);
    if (c.damaged) {
      // The 100 bytes end in a line that starts at 0x60 and holds 4 of them. A line at 0x70 after
      // that incomplete one makes the restore refuse the dump once the earlier lines have been
      // read.
      write_file(dump, reference_dump(restored_bytes, 16) + "000070  XY\n");
    }
    const std::string out = make_old_file(folder, "out.bin");
    // The variables are set through env, so the faults reach the restore and not the test process.
    const program_result result = run_restore_after(
        {"env", "LD_PRELOAD=" VEXLORN_FAULT_INJECTION, std::string("VEXLORN_FAULT=") + c.fault},
        {"-o", out, dump});
    EXPECT_EQ(result.status, c.status);
    // An empty text is found in whatever was written, so for the plain "tmpfile" row this asks
    // nothing of standard error, unlike the check in run_output_cases.
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_TRUE(read_file(out) == (c.replaced ? restored_bytes : old_bytes));
    expect_names(folder, {"dump.txt", "out.bin"});
  }
}
#endif

// A new file's mode is what the umask leaves of 0666.
TEST(RestoreOutput, ANewFileTakesTheUmask) {
  // 002 leaves 0664 of 0666, and 077 leaves 0600. The umask is set in a shell that then becomes
  // the restore, so the suite's own stays as it is.
  for (const char* mask : {"002", "077"}) {
    SCOPED_TRACE(mask);
    const std::string folder = case_folder(std::string("umask-") + mask);
    const std::string dump = dump_in(folder);
    const program_result result =
        run_restore_after({"sh", "-c", std::string("umask ") + mask + " && exec \"$@\"", "sh"},
                          {"-o", folder + "/new.bin", dump});
    EXPECT_EQ(result.status, 0);
    // The mask is read in base 8, as the shell reads it.
    EXPECT_EQ(status_of(folder + "/new.bin").st_mode & 0777,
              0666u & ~static_cast<unsigned>(std::stoul(mask, nullptr, 8)));
  }
}

// Eight restores race for one OUTPUT. Any of them may come last, so the test asks for one complete
// result and not for a particular one.
TEST(RestoreOutput, RestoresAtOnceToOneOutputLeaveOneWholeResult) {
  const std::string folder = case_folder("at-once");
  const std::string out = make_old_file(folder, "out.bin");
  constexpr int runs = 8;
  std::vector<std::string> dumps;
  std::vector<std::string> names = {"out.bin"};
  for (int i = 0; i < runs; ++i) {
    names.push_back("dump" + std::to_string(i) + ".txt");
    dumps.push_back(folder + "/" + names.back());
    // Each dump holds 50000 times one letter, from 'a' to 'h', so a mixture of two restores would
    // show as a second letter.
    write_file(dumps.back(), reference_dump(std::string(50000, static_cast<char>('a' + i)), 16));
  }
  std::vector<int> statuses(runs, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < runs; ++i) {
    // i is captured by value, because the loop goes on changing it while the threads run. Each
    // thread writes its own element of a vector that is no longer resized, so no lock is needed.
    threads.emplace_back([&, i] { statuses[i] = run_restore({"-o", out, dumps[i]}).status; });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  // None may fail because another restore replaced OUTPUT meanwhile, although a foreign program's
  // replacement is an error in a test below.
  EXPECT_EQ(statuses, std::vector<int>(runs, 0));
  const std::string result = read_file(out);
  // Checked with ASSERT, since the next line reads the first character.
  ASSERT_EQ(result.size(), 50000u);
  EXPECT_EQ(result, std::string(50000, result[0]));
  expect_names(folder, names);
}

// A folder in OUTPUT's path that someone else swaps, again and again, between their own
// folder and one only root may write, while root restores: each restore stays in the
// folder it opened first, so the root-only folder's file keeps root's owner and mode and
// never becomes the other user's set-user-ID file.
TEST(RestoreOutput, ASwappedFolderCannotTurnRootsRestoreElsewhere) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, whose restore the swap would turn";
  }
  const std::string folder = case_folder("swapped-folder");
  const std::string dump = dump_in(folder);
  std::filesystem::create_directory(folder + "/theirs");
  std::filesystem::create_directory(folder + "/root-only");
  // Closed to the other user, so what changes in here can only be the work of root.
  chmod((folder + "/root-only").c_str(), 0700);
  const std::string theirs = make_old_file(folder + "/theirs", "victim");
  const std::string roots = make_old_file(folder + "/root-only", "victim");
  chmod(roots.c_str(), 0644);
  give_to_ordinary_user(folder + "/theirs");
  chmod(theirs.c_str(), 04755);
  make_link("theirs", folder + "/d");
  make_link("root-only", folder + "/e");
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    while (!done) {
      // RENAME_EXCHANGE swaps the two links in one step, so the name d exists at every moment and
      // leads to one folder or the other.
      renameat2(AT_FDCWD, (folder + "/d").c_str(), AT_FDCWD, (folder + "/e").c_str(),
                RENAME_EXCHANGE);
    }
  });
  int restored = 0;
  for (int i = 0; i < 1000; ++i) {
    restored += run_restore({"-o", folder + "/d/victim", dump}).status == 0 ? 1 : 0;
  }
  // Has to be set before the join, as the swapper loops until it sees it.
  done = true;
  swapper.join();
  // A restore may fail when a swap falls between its steps, so a few failures are allowed. The
  // lower bound keeps the checks below from passing merely because hardly anything was restored.
  EXPECT_GT(restored, 900);
  const struct stat root_file = status_of(roots);
  // If a restore took the owner and mode from one folder's file and put the result in the other,
  // this file would come out with owner 65534 or mode 04755.
  EXPECT_EQ(root_file.st_uid, 0u);
  EXPECT_EQ(root_file.st_mode & 07777, 0644u);
  const struct stat their_file = status_of(theirs);
  EXPECT_EQ(their_file.st_uid, other_user);
  EXPECT_EQ(their_file.st_mode & 07777, 04755u);
  expect_names(folder + "/root-only", {"victim"});
  expect_names(folder + "/theirs", {"victim"});
}

// Another program that puts a file of its own at OUTPUT while the restore reads its dump:
// that file is not replaced, and the restore says why.
TEST(RestoreOutput, AnOutputReplacedDuringTheRestoreIsLeftAsItIs) {
  const std::string folder = case_folder("replaced-meanwhile");
  // Each byte takes at least two digits in the dump, so the text is longer than 1 << 18 characters
  // and splitting it there leaves a second part to send.
  const std::string text = reference_dump(bytes_of_length(1 << 18), 16);
  const std::string fifo = folder + "/dump.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = make_old_file(folder, "out.bin");
  chmod(out.c_str(), 0644);
  const std::string theirs = "another program's file";
  // Needs its own thread: opening the FIFO to write waits until the restore opens it to read.
  std::thread source([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    const auto send = [fd](const std::string& part) {
      // write may take less than it was given, so the loop goes on from what was sent. An error
      // ends it, so the thread can still be joined.
      for (std::size_t sent = 0; sent < part.size();) {
        const ssize_t wrote = write(fd, part.data() + sent, part.size() - sent);
        if (wrote <= 0) {
          return;
        }
        sent += static_cast<std::size_t>(wrote);
      }
    };
    // More than a pipe holds: once it is sent, the restore has looked at OUTPUT and reads.
    send(text.substr(0, 1 << 18));
    const std::string other = folder + "/other";
    write_file(other, theirs);
    chmod(other.c_str(), 0600);
    // The file is written under another name and then renamed, so OUTPUT turns into a different,
    // complete file in one step.
    std::rename(other.c_str(), out.c_str());
    // The rest of the dump lets the restore come to its end, where it has to notice the change
    // before it replaces OUTPUT.
    send(text.substr(1 << 18));
    close(fd);
  });
  const program_result result = run_restore({"-o", out, fifo});
  source.join();
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("it changed during the restore"), std::string::npos) << result.err;
  EXPECT_EQ(read_file(out), theirs);
  expect_names(folder, {"dump.fifo", "out.bin"});
}

// A link that another user laid in a folder that everyone may write, and only its owner
// may clean (/tmp), is not followed by root's restore or patch, whatever the machine's
// fs.protected_symlinks says: the root-only file it points to keeps its bytes. Root's own
// link there is followed.
TEST(RestoreOutput, RootFollowsNoLinkThatAnotherUserLaidInAStickyFolder) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give a link to another user";
  }
  const std::string folder = case_folder("sticky-link");
  const std::string dump = dump_in(folder);
  const std::string shared = folder + "/shared";
  std::filesystem::create_directory(shared);
  // 01777 is the mode of /tmp: everyone may write, and the sticky bit keeps users from removing
  // each other's files. It needs a chmod because the umask reduces the mode of a newly created
  // directory.
  chmod(shared.c_str(), 01777);
  const std::string secret = make_old_file(folder, "secret");
  chmod(secret.c_str(), 0600);
  // One dump line, for the first 16 of the restored bytes, so the patch changes only the beginning
  // of the file.
  const std::string fragment = scratch_file(
      "sticky-link-fragment.txt", lines_of(reference_dump(restored_bytes.substr(0, 16), 16))[0]);
  const struct {
    const char* way;
    std::vector<std::string> args;
  } ways[] = {
      {"-o", {"-o", shared + "/theirs", dump}},
      {"--patch", {"--patch", shared + "/theirs", fragment, "16"}},
  };
  make_link(secret, shared + "/theirs");
  // lchown gives away the link itself; chown would follow it and hand over the secret file.
  ASSERT_EQ(lchown((shared + "/theirs").c_str(), other_user, other_user), 0);
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    const program_result result = run_restore(w.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("its symbolic link may not be followed"), std::string::npos)
        << result.err;
    EXPECT_TRUE(read_file(secret) == old_bytes);
  }
  make_link(secret, shared + "/roots");
  const program_result patched = run_restore({"--patch", shared + "/roots", fragment, "16"});
  EXPECT_EQ(patched.status, 0) << patched.err;
  // The 16 patched bytes are followed by the remaining 21 of the 37 old ones.
  EXPECT_TRUE(read_file(secret) == restored_bytes.substr(0, 16) + old_bytes.substr(16));
}

// Where the C library or the file system gives no unnamed file, or /proc is missing, the
// new bytes take a hidden name, which a folder path of any length the system allows holds.
TEST(RestoreOutput, AFolderOfAnyDepthTakesTheNewFile) {
  // The inner braces are one empty prefix, which stands for a plain run.
  std::vector<std::vector<std::string> > ways = {{}};
#if defined(VEXLORN_FAULT_INJECTION)
  ways.push_back({"env", "LD_PRELOAD=" VEXLORN_FAULT_INJECTION, "VEXLORN_FAULT=tmpfile"});
#endif
  for (const auto& prefix : ways) {
    SCOPED_TRACE(prefix.empty() ? "unnamed file" : "hidden name");
    // The folder's path as long as it may be, so that no name in it is longer than the path.
    std::string deep = case_folder("deep");
    // Adds 200 characters at a time, a slash and 199 letters, while the result stays under 4090; a
    // single name of that length would be over the usual limit of 255.
    while (deep.size() + 200 < 4090) {
      deep += "/" + std::string(199, 'd');
    }
    // Fills up to exactly 4090: from 3900 characters, a slash and 189 letters. Linux allows a path
    // of 4095, so "/o" still fits, but a full path to a name of more than four characters does
    // not. A hidden name has to be reached from the open folder.
    deep += "/" + std::string(4090 - deep.size() - 1, 'e');
    std::filesystem::create_directories(deep);
    // Lies in another folder because deep + "/dump.txt" would itself be too long a path.
    const std::string dump = dump_in(case_folder("deep-dump"));
    const program_result result = run_restore_after(prefix, {"-o", deep + "/o", dump});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read_file(deep + "/o") == restored_bytes);
    expect_names(deep, {"o"});
  }
}

// Without /proc (a chroot, a small container): a symbolic link is followed, and the new
// file named, from descriptors alone, as root and as an ordinary user.
TEST(RestoreOutput, NeedsNoProc) {
#if defined(VEXLORN_SANITIZED)
  GTEST_SKIP() << "the sanitizers' runtime reads its settings and the process's threads in /proc";
#endif
  // A trial of unshare alone: the restore's path and "--version" end up as arguments of true,
  // which ignores them. A status other than 0 means that mount namespaces are not to be had here.
  if (geteuid() != 0 || run_restore_after({"unshare", "--mount", "true"}, {"--version"}).status) {
    GTEST_SKIP() << "needs root and mount namespaces, to hide /proc";
  }
  for (const restorer who : {restorer::suite_user, restorer::ordinary_user}) {
    SCOPED_TRACE(who == restorer::suite_user ? "root" : "nobody");
    const std::string folder = case_folder("no-proc");
    const std::string dump = dump_in(folder);
    make_old_file(folder, "target.bin");
    make_link("target.bin", folder + "/link");
    give_to_ordinary_user(folder);
    // The empty tmpfs covers /proc inside the new mount namespace only, and private propagation
    // keeps it from spreading to the rest of the machine. The shell then gives way to whatever
    // follows the prefix.
    std::vector<std::string> prefix = {"unshare",
                                       "--mount",
                                       "--propagation",
                                       "private",
                                       "sh",
                                       "-c",
                                       "mount -t tmpfs none /proc && exec \"$@\"",
                                       "sh"};
    if (who == restorer::ordinary_user) {
      // setpriv goes at the end, after the mount, because nobody would not be allowed to mount
      // anything.
      prefix.insert(prefix.end(), become_nobody.begin(), become_nobody.end());
    }
    const program_result result = run_restore_after(prefix, {"-o", folder + "/link", dump});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read_file(folder + "/target.bin") == restored_bytes);
    // The link was followed and not replaced, as in the case with /proc present.
    EXPECT_TRUE(S_ISLNK(status_of(folder + "/link").st_mode));
    expect_names(folder, {"dump.txt", "link", "target.bin"});
  }
}
#endif

}  // namespace
