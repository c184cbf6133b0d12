// Installation: package kinds, the two escaping rules, the installer command
// lines per mode, zip extraction that stays inside its folder, and the route
// each build takes.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "test_keys.hpp"
#include "update/check.hpp"
#include "update/download.hpp"
#include "update/install.hpp"

namespace corvella::update {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::scratch_dir;
using testing::write_file;

std::vector<std::byte> bytes(std::string_view text) {
  std::vector<std::byte> out(text.size());
  std::memcpy(out.data(), text.data(), text.size());
  return out;
}

// The package kind is read from the content alone, as a downloaded file has no telling name. A
// head shorter than its signature is refused: zip needs four bytes, MZ two and the msi signature
// eight.
TEST(PackageKind, FirstBytesDecide) {
  struct Case {
    std::string head;
    std::optional<InstallerKind> kind;
  };
  // Lengths are given explicitly for the binary heads, so that each row has exactly the bytes
  // meant. The ELF literal is split in two because E is a hex digit, and "\x7fELF" in one piece
  // would read it as part of the escape.
  const Case cases[] = {
      {std::string("PK\x03\x04rest", 8), InstallerKind::zip},
      {std::string("PK\x05\x06", 4), InstallerKind::zip},
      {std::string("PK\x07\x08", 4), InstallerKind::zip},
      {std::string("\x50\x4B\x30\x30\x50\x4B\x03\x04", 8), InstallerKind::zip},
      {"MZ", InstallerKind::nsis},
      {"MZ\x90", InstallerKind::nsis},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), InstallerKind::msi},
      // too short for its signature, or another file altogether
      {std::string("PK\x03", 3), std::nullopt},
      {"M", std::nullopt},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {"\x7f"
       "ELF",
       std::nullopt},
      {"", std::nullopt},
      {"mz", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = classify_package(bytes(c.head));
    if (c.kind) {
      ASSERT_TRUE(got) << testing::b64(c.head);
      EXPECT_EQ(*got, *c.kind) << testing::b64(c.head);
    } else {
      ASSERT_FALSE(got) << testing::b64(c.head);
      EXPECT_EQ(got.error().message, "invalid updater binary format");
    }
  }
}

TEST(Escaping, NsisArguments) {
  // Blanks, slashes and emptiness cause quoting; a quote mark alone is only escaped. Backslashes
  // count only before a quote: in the trailing case the last one doubles so that it does not
  // escape the closing quote, and two before an inner quote become 2 * 2 + 1 = 5. Non-ASCII text
  // passes unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"a/b", R"("a/b")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(no"space)", R"(no\"space)"},
      {R"(C:\dir\)", R"(C:\dir\)"},                // not quoted: backslashes stay single
      {R"(C:\my dir\)", R"("C:\my dir\\")"},       // quoted: the trailing one doubles
      {R"(back\\"quote)", R"(back\\\\\"quote)"},   // backslashes before a quote double, plus one
      {R"(-name=a value)", R"("-name=a value")"},  // wrapped whole
      {R"(-name=value)", R"(-name=value)"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(escape_nsis_argument(arg), want) << arg;
}

TEST(Escaping, MsiProperty) {
  // These texts end up inside a quoted property, so a wrapping quote is written as two and a quote
  // within the value as four. The value "quoted", with its own marks, thus gets 2 + 4 = 6 on each
  // side. For -name=value only the part after the first "=" is wrapped. Unlike the rule for NSIS,
  // a slash causes no quoting.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("""")"},
      {"plain", "plain"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {"a/b", "a/b"},
      {"two words", R"(""two words"")"},
      {R"(say"hi)", R"(""say""""hi"")"},
      {R"(-name=a value)", R"(-name=""a value"")"},
      {R"(-name="quoted")", R"(-name=""""""quoted"""""")"},
      {R"(-a=b=c d)", R"(-a=""b=c d"")"},          // split at the first "="
      {R"(name=a value)", R"(""name=a value"")"},  // no leading minus: wrapped whole
      {R"(-flag value)", R"(""-flag value"")"},    // minus without "=": wrapped whole
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(escape_msi_argument(arg), want) << arg;
}

TEST(InstallerCommandLine, NsisPerMode) {
  // The two lists are treated differently. The running program's arguments are escaped one by one,
  // while the extra installer arguments are joined as they stand, even where they contain blanks
  // or quotes, so whoever configures them must quote them.
  const std::vector<std::string> current = {"--flag", "two words", R"(C:\dir with space\)", "-name=a b"};
  const std::vector<std::string> extra = {"/D=C:\\Program Files\\x", "keep \"as is\""};
  const std::string args_text = R"(--flag "two words" "C:\dir with space\\" "-name=a b")";
  const std::string extra_text = "/D=C:\\Program Files\\x keep \"as is\"";
  // The basic mode adds no switch of its own, and /R appears only in the quiet and passive modes.
  // The program's arguments always follow /ARGS, with the extra ones after them.
  const std::pair<InstallMode, std::string> cases[] = {
      {InstallMode::basic_ui, "/UPDATE /ARGS " + args_text + " " + extra_text},
      {InstallMode::quiet, "/S /R /UPDATE /ARGS " + args_text + " " + extra_text},
      {InstallMode::passive, "/P /R /UPDATE /ARGS " + args_text + " " + extra_text},
  };
  for (const auto& [mode, want] : cases) {
    const auto launch = nsis_launch("C:\\t\\Corvella-1.3.0-installer.exe", mode, current, extra);
    EXPECT_EQ(launch.parameter_text(), want);
    EXPECT_EQ(launch.file, fs::path("C:\\t\\Corvella-1.3.0-installer.exe"));
  }
  // With nothing to pass on, /ARGS stays and no trailing blank follows it.
  EXPECT_EQ(nsis_launch("i.exe", InstallMode::quiet, {}, {}).parameter_text(), "/S /R /UPDATE /ARGS");
}

TEST(InstallerCommandLine, MsiPerMode) {
  const std::vector<std::string> current = {"--flag", "two words", "-name=a b", ""};
  const std::vector<std::string> extra = {"REBOOT=ReallySuppress"};
  // All arguments share one quoted property. The empty one becomes four quotes, and the closing
  // quote of the property follows, which makes the run of five at the end.
  const std::string property = R"(LAUNCHAPPARGS="--flag ""two words"" -name=""a b"" """"")";
  const std::pair<InstallMode, std::string> cases[] = {
      {InstallMode::basic_ui, "/qb+"},
      {InstallMode::quiet, "/quiet"},
      {InstallMode::passive, "/passive"},
  };
  for (const auto& [mode, flag] : cases) {
    const auto launch = msi_launch("C:/t/Corvella 1.3.0-installer.msi", mode, current, extra, "C:\\Windows");
    // The package path is not quoted.
    EXPECT_EQ(launch.parameter_text(), "/i C:/t/Corvella 1.3.0-installer.msi " + flag +
                                           " /promptrestart REBOOT=ReallySuppress AUTOLAUNCHAPP=True " + property);
    // The expected path is joined with the same operators as in a real path, so the separator fits
    // the system the test runs on.
    EXPECT_EQ(launch.file, fs::path("C:\\Windows") / "System32" / "msiexec.exe");
  }
  // Without a system folder the bare program name is used and its location is left to the system.
  // The LAUNCHAPPARGS property is written even when empty.
  const auto bare = msi_launch("p.msi", InstallMode::passive, {}, {}, "");
  EXPECT_EQ(bare.file, fs::path("msiexec.exe"));
  EXPECT_EQ(bare.parameter_text(), R"(/i p.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
}

// The first element is the program itself. An empty list, which has no program to drop, must give
// an empty result and not step past its end.
TEST(InstallerCommandLine, CurrentArgumentsLeaveOutTheProgram) {
  EXPECT_EQ(arguments_after_program({"/opt/corvella", "a", "b"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(arguments_after_program({"/opt/corvella"}).empty());
  EXPECT_TRUE(arguments_after_program({}).empty());
}

// A zip archive written with libzip: (name, content); a name ending in "/"
// is a folder; `symlink` marks entries stored as Unix symbolic links.
fs::path make_zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries,
                  const std::set<std::string>& symlinks = {}) {
  const fs::path path = scratch_dir() / name;
  // Loops reuse names such as "bad.zip", and ZIP_EXCL makes zip_open fail if the file already
  // exists.
  fs::remove(path);
  int err = 0;
  zip_t* z = zip_open(path_text(path).c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [entry, content] : entries) {
    zip_int64_t index;
    if (entry.ends_with('/')) {
      index = zip_dir_add(z, entry.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // libzip reads the buffer only when the archive is closed, so it needs a copy that outlives
      // this iteration. The last argument of zip_source_buffer hands over ownership, and libzip
      // releases the copy with free(), hence malloc. The extra byte keeps the size above zero for
      // empty content.
      char* copy = static_cast<char*>(std::malloc(content.size() + 1));
      std::memcpy(copy, content.data(), content.size());
      zip_source_t* src = zip_source_buffer(z, copy, content.size(), 1);
      index = zip_file_add(z, entry.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    EXPECT_GE(index, 0) << entry;
    if (symlinks.count(entry)) {
      // The Unix file mode sits in the upper 16 bits of the external attributes. Extraction can
      // recognise the link by this mode alone, since its name and content look like those of a
      // normal file.
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, (0120777u) << 16);
    }
  }
  // The archive is written to disk here, so a failure in an earlier step may show up only at this
  // point.
  EXPECT_EQ(zip_close(z), 0);
  return path;
}

// Returns an empty folder, deleting whatever an earlier loop round or test run left under that
// name. Asking for the same name twice in one test therefore destroys the first folder's content.
fs::path fresh_dir(const std::string& name) {
  const fs::path d = scratch_dir() / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// Two .exe files are present, one of them in a subfolder. The search must return the top-level
// one, and the nested one must still be extracted.
TEST(ZipExtraction, WritesTheTreeAndFindsTheInstaller) {
  const auto zip = make_zip(
      "ok.zip",
      {{"readme.txt", "hi"}, {"sub/", ""}, {"sub/inner.exe", "MZ inner"}, {"Corvella-1.3.0-installer.exe", "MZ top"}});
  const auto out = fresh_dir("ok");
  ASSERT_TRUE(extract_zip(zip, out));
  EXPECT_EQ(read_file(out / "readme.txt"), "hi");
  EXPECT_EQ(read_file(out / "sub" / "inner.exe"), "MZ inner");
  auto found = find_installer(out);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->first, InstallerKind::nsis);
  EXPECT_EQ(found->second, out / "Corvella-1.3.0-installer.exe");
}

TEST(ZipExtraction, RefusesEntriesThatLeaveTheFolder) {
  struct Case {
    std::string entry;
    bool symlink = false;
  };
  // The rows cover absolute paths, climbing out with "..", the same with backslashes, drive
  // letters and a symbolic link. "a/.." is refused although it only leads back to the folder
  // itself, so an entry name is judged by more than where it ends up.
  const Case cases[] = {
      {"/etc/evil"},       {"../evil"}, {"a/../../evil"}, {"a/.."},   {"..\\evil"},
      {"a\\..\\..\\evil"}, {"\\evil"},  {"C:/evil"},      {"C:evil"}, {"link", true},
  };
  for (const auto& c : cases) {
    // The harmless entry comes first on purpose. An extraction that checked each entry just before
    // writing it would leave first.txt behind.
    const auto zip = make_zip("bad.zip", {{"first.txt", "x"}, {c.entry, "payload"}},
                              c.symlink ? std::set<std::string>{c.entry} : std::set<std::string>{});
    const auto root = fresh_dir("bad-root");
    // The output folder lies one level below the root, so an entry like "../evil" that got through
    // would land in root/evil, where the last check looks for it.
    const auto out = root / "work";
    fs::create_directories(out);
    auto got = extract_zip(zip, out);
    ASSERT_FALSE(got) << c.entry;
    // Only the first two characters of the entry are searched for, ".." for "../evil", which shows
    // that the message names the entry without fixing its wording.
    EXPECT_NE(got.error().message.find(c.entry.substr(0, 2)), std::string::npos) << got.error().message;
    // Nothing at all was written, not even the harmless entry before it.
    EXPECT_TRUE(fs::is_empty(out)) << c.entry;
    EXPECT_FALSE(fs::exists(root / "evil")) << c.entry;
  }
}

TEST(ZipExtraction, DamagedArchiveGivesTheReadersMessage) {
  const fs::path path = scratch_dir() / "damaged.zip";
  // The file starts like a zip, so only actually reading the archive can reveal the damage. The
  // wording comes from the library, which is why the test asks just for some text.
  write_file(path, std::string("PK\x03\x04 not really a zip"));
  auto got = extract_zip(path, fresh_dir("damaged"));
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().message.empty());
}

TEST(ZipExtraction, InstallerRuleIsExactAndCaseSensitive) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::optional<InstallerKind> kind;
  };
  // Extension matching is by exact lower case and only at the end of the name. The last row holds
  // the content "x" and is still taken as msi, so inside an archive the name decides and not the
  // bytes.
  const Case cases[] = {
      {{{"Setup.EXE", "MZ"}}, std::nullopt},
      {{{"setup.Msi", "x"}}, std::nullopt},
      {{{"setup.exe.txt", "x"}}, std::nullopt},
      {{{"sub/", ""}, {"sub/setup.exe", "MZ"}}, std::nullopt},  // only top-level entries count
      {{{"notes.txt", "x"}, {"package.msi", "x"}}, InstallerKind::msi},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto zip = make_zip("rule.zip", c.entries);
    const auto out = fresh_dir("rule" + std::to_string(n++));
    // Extraction itself succeeds in each row; an archive without an installer is an error of the
    // search that follows.
    ASSERT_TRUE(extract_zip(zip, out));
    auto found = find_installer(out);
    if (c.kind) {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->first, *c.kind);
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().message, "binary for the current target not found in the archive");
    }
  }
}

// The argument list starts with the program, as in a running process, so expected command lines
// hold just --a and "b c". The Windows settings stay unset, and the tests below show that such an
// update is launched in passive mode, with /P /R.
PendingUpdate pending(std::string os, BundleType bundle) {
  PendingUpdate u;
  u.app_name = "Corvella";
  u.version = "1.3.0";
  u.current_version = "1.2.0";
  u.os_name = std::move(os);
  u.bundle_type = bundle;
  u.current_args = {"/opt/corvella/corvella-desktop", "--a", "b c"};
  return u;
}

// The file is called plainly "package", so its name gives no hint of its kind. The returned object
// owns the folder and deletes it when it goes out of scope.
VerifiedPackage package_with(const std::string& name, std::string_view content) {
  const fs::path folder = fresh_dir("pkg-" + name);
  write_file(folder / "package", content);
  return VerifiedPackage(folder, folder / "package", content.size());
}

TEST(WindowsInstall, WorkFolderAndInstallerFile) {
  struct Case {
    std::string content;
    std::string file;  // name inside the work folder
    std::string params_start;
  };
  const std::string msi_magic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi", 12);
  const Case cases[] = {
      {"MZ nsis bytes", "Corvella-1.3.0-installer.exe", "/P /R /UPDATE /ARGS --a \"b c\""},
      {msi_magic, "Corvella-1.3.0-installer.msi", "/i "},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A temp folder of its own per row means the work folder is the only entry in it, which the
    // directory iterator below relies on.
    const auto temp = fresh_dir("win-temp" + std::to_string(n));
    auto pkg = package_with("win" + std::to_string(n++), c.content);
    auto u = pending("windows", BundleType::msi);  // the bytes decide, not the bundle type
    auto launch = prepare_windows_install(u, pkg, temp, "C:\\Windows");
    ASSERT_TRUE(launch) << launch.error().message;
    // The entry is copied, because the iterator it comes from is gone at the end of this
    // statement.
    const auto folder = *fs::directory_iterator(temp);
    const std::string folder_name = folder.path().filename().string();
    ASSERT_TRUE(folder_name.starts_with("Corvella-1.3.0-updater-")) << folder_name;
    EXPECT_EQ(folder_name.size(), std::string("Corvella-1.3.0-updater-").size() + 6);
    const fs::path installer = folder.path() / c.file;
    EXPECT_EQ(read_file(installer), c.content);
    EXPECT_TRUE(launch->parameter_text().starts_with(c.params_start)) << launch->parameter_text();
    if (c.file.ends_with(".msi")) {
      // The path follows "/i" as a parameter of its own, and the file to start is msiexec. An nsis
      // package is itself the file to start.
      EXPECT_EQ(launch->parameters[1], path_text(installer));
      EXPECT_EQ(launch->file, fs::path("C:\\Windows") / "System32" / "msiexec.exe");
    } else {
      EXPECT_EQ(launch->file, installer);
    }
  }
}

TEST(WindowsInstall, ZipAndRejectedPackages) {
  const auto zip = make_zip("win.zip", {{"Corvella_1.3.0_x64-setup.exe", "MZ"}});
  auto zipped = VerifiedPackage(fresh_dir("zip-pkg"), zip, fs::file_size(zip));
  // Releasing gives up only the duty to remove the folder. The object still knows its file, and
  // the install below reads the archive through it.
  zipped.release();  // the archive stays in the scratch folder
  auto u = pending("windows", BundleType::nsis);
  u.windows = WindowsInstallSettings{{"/extra"}, InstallMode::quiet};
  u.installer_args = {"/extra"};
  auto launch = prepare_windows_install(u, zipped, fresh_dir("zip-temp"), "");
  ASSERT_TRUE(launch) << launch.error().message;
  // An installer from an archive keeps the name it had there, whereas a bare package is given the
  // name Corvella-1.3.0-installer.
  EXPECT_EQ(launch->file.filename(), "Corvella_1.3.0_x64-setup.exe");
  EXPECT_EQ(launch->parameter_text(), "/S /R /UPDATE /ARGS --a \"b c\" /extra");

  auto text = package_with("text", "#!/bin/sh\n");
  auto rejected = prepare_windows_install(u, text, fresh_dir("text-temp"), "");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message, "invalid updater binary format");
}

TEST(InstallRoutes, EachBuildInstallsItsOwnWay) {
  struct Case {
    std::string os;
    BundleType bundle;
    InstallRoute route;
  };
  // On Windows the bundle type makes no difference to the route, not even when it is unknown. On
  // Linux it decides: only an appimage can be replaced in place, and deb and rpm are left to the
  // package manager.
  const Case cases[] = {
      {"windows", BundleType::nsis, InstallRoute::windows_installer},
      {"windows", BundleType::msi, InstallRoute::windows_installer},
      {"windows", BundleType::unknown, InstallRoute::windows_installer},
      {"linux", BundleType::appimage, InstallRoute::replace_appimage},
      {"linux", BundleType::deb, InstallRoute::package_manager},
      {"linux", BundleType::rpm, InstallRoute::package_manager},
      {"linux", BundleType::nsis, InstallRoute::unsupported},
      {"linux", BundleType::unknown, InstallRoute::unsupported},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(install_route(c.os, c.bundle), c.route) << c.os << " " << bundle_url_name(c.bundle);
    // can_install must agree with the route. The package manager route counts as not installable,
    // just like the unsupported one.
    EXPECT_EQ(can_install(c.os, c.bundle),
              c.route == InstallRoute::windows_installer || c.route == InstallRoute::replace_appimage);
  }
}

TEST(InstallUpdate, AppImageReplacesTheFileNamedByTheEnvironment) {
  auto pkg = package_with("appimage", "#!/bin/sh\necho new\n");
  std::vector<std::pair<fs::path, fs::path>> replaced;
  std::map<std::string, std::string> env;
  auto u = pending("linux", BundleType::appimage);
  // The lookup reads a map held by reference, so the test changes the environment between calls
  // without touching that of the process.
  u.install.getenv = [&env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  // Only the two paths are recorded and no file is changed, so the target does not need to exist.
  u.install.replace_file = [&](const fs::path& source, const fs::path& target) -> Result<void> {
    replaced.emplace_back(source, target);
    return {};
  };

  auto missing = install_update(u, pkg);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("APPIMAGE"), std::string::npos);
  // A relative path is refused just like a missing variable, and in both cases before any file is
  // replaced.
  env["APPIMAGE"] = "relative/Corvella.AppImage";
  EXPECT_FALSE(install_update(u, pkg));
  EXPECT_TRUE(replaced.empty());

  // Absolute on the system the test runs on ("/opt/..." has no drive on Windows).
  const fs::path appimage = fs::absolute("/opt/apps/Corvella.AppImage");
  env["APPIMAGE"] = path_text(appimage);
  ASSERT_TRUE(install_update(u, pkg));
  ASSERT_EQ(replaced.size(), 1u);
  // The source is the downloaded package file itself, with no unpacking or work folder in between.
  EXPECT_EQ(replaced[0].first, pkg.file());
  EXPECT_EQ(replaced[0].second, appimage);
}

// No hooks are set here, because these builds have to be turned away before anything is replaced
// or launched. The two messages differ: one sends the user to the package manager, the other names
// the system and bundle type.
TEST(InstallUpdate, PackageManagedAndUnsupportedBuildsSaySo) {
  auto pkg = package_with("deb", "x");
  for (BundleType bundle : {BundleType::deb, BundleType::rpm}) {
    auto got = install_update(pending("linux", bundle), pkg);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message,
              "This installation is managed by the system package manager; install the update through it.");
  }
  auto other = install_update(pending("linux", BundleType::nsis), pkg);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "installing updates is not supported by this build (linux, bundle type nsis)");
}

TEST(InstallUpdate, WindowsLaunchesThenExitsAndStaysWhenTheLaunchFails) {
  auto pkg = package_with("win-launch", "MZ installer");
  std::vector<std::string> order;
  // A default Result<void> means success. The launch hook captures it by reference, so assigning
  // an error later makes the same hook fail.
  Result<void> launch_result;
  auto u = pending("windows", BundleType::nsis);
  u.install.temp_root = fresh_dir("win-launch-temp");
  u.install.getenv = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "SYSTEMROOT") return "C:\\Windows";
    return std::nullopt;
  };
  // The hook would leave a "pre-exit" entry, and the expected orders contain none, so
  // install_update must not call it directly on this path.
  u.pre_exit = [&] { order.push_back("pre-exit"); };
  u.install.launch_installer = [&](const fs::path& file, const std::string& params) -> Result<void> {
    order.push_back("launch " + file.filename().string() + " " + params);
    return launch_result;
  };
  u.install.exit_after_launch = [&] { order.push_back("exit"); };
  const std::string launch = "launch Corvella-1.3.0-installer.exe /P /R /UPDATE /ARGS --a \"b c\"";
  ASSERT_TRUE(install_update(u, pkg));
  EXPECT_EQ(order, (std::vector<std::string>{launch, "exit"}));

  // A launch the system refuses: said, typed, and nothing torn down or ended.
  order.clear();
  launch_result = fail("Access is denied");
  // The same package is installed a second time, so the first run must have left its file in
  // place. Without an "exit" entry the application is still running and can report the refusal.
  auto refused = install_update(u, pkg);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The installer could not be started: Access is denied");
  // Callers can tell this case by its kind, without comparing message texts.
  EXPECT_EQ(refused.error().kind, Error::Kind::InstallerNotStarted);
  EXPECT_EQ(order, (std::vector<std::string>{launch}));

  // A package of no known kind never reaches the launch.
  order.clear();
  auto text = package_with("win-text", "plain text");
  auto got = install_update(u, text);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "invalid updater binary format");
  EXPECT_TRUE(order.empty());
}

}  // namespace
}  // namespace corvella::update
