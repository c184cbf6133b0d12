#include "update/install.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <system_error>

#include "update/check.hpp"
#include "update/download.hpp"

namespace corvella::update {
namespace fs = std::filesystem;

namespace {

struct KindSignature {
  std::array<unsigned char, 8> bytes;
  std::size_t length;
  InstallerKind kind;
};

// In table order: the first signature the package starts with decides.
constexpr KindSignature kKinds[] = {
    {{'P', 'K', 0x03, 0x04}, 4, InstallerKind::zip},
    {{'P', 'K', 0x05, 0x06}, 4, InstallerKind::zip},
    {{'P', 'K', 0x07, 0x08}, 4, InstallerKind::zip},
    {{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}, 8, InstallerKind::zip},  // spanned archive
    {{'M', 'Z'}, 2, InstallerKind::nsis},
    {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, 8, InstallerKind::msi},
};

struct ModeArguments {
  InstallMode mode;
  std::vector<std::string> nsis;
  std::string_view msiexec;
};

// A function-local static rather than a constexpr table, because the rows hold vectors with
// contents. It is built on the first call.
const std::array<ModeArguments, 3>& mode_table() {
  static const std::array<ModeArguments, 3> table{{
      {InstallMode::basic_ui, {}, "/qb+"},
      {InstallMode::quiet, {"/S", "/R"}, "/quiet"},
      {InstallMode::passive, {"/P", "/R"}, "/passive"},
  }};
  return table;
}

const ModeArguments& mode_row(InstallMode mode) {
  for (const auto& row : mode_table())
    if (row.mode == mode) return row;
  // A value with no row falls back to the last one, so passive has to stay at the end.
  return mode_table().back();
}

struct RouteRow {
  std::string_view os;  // empty: any
  BundleType bundle;
  bool any_bundle;
  InstallRoute route;
};

// The first matching row wins, so "windows" with deb takes the installer route, while "linux" with
// deb reaches the package manager row.
constexpr RouteRow kRoutes[] = {
    {"windows", BundleType::unknown, true, InstallRoute::windows_installer},
    {"", BundleType::appimage, false, InstallRoute::replace_appimage},
    {"", BundleType::deb, false, InstallRoute::package_manager},
    {"", BundleType::rpm, false, InstallRoute::package_manager},
};

std::string zip_message(zip_error_t* error) { return zip_error_strerror(error); }

struct ZipCloser {
  void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

// A zip entry name is safe when it stays inside the extraction folder on every
// system: no root, no drive, no "..". Backslashes count as separators too,
// because Windows reads them so.
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // "C:..." on Windows
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = name.find_first_of("/\\", start);
    const std::string_view part =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// The Unix mode bits of an entry, when the archive recorded them.
bool is_symlink_entry(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  constexpr zip_uint32_t kTypeMask = 0170000;
  constexpr zip_uint32_t kSymlink = 0120000;
  // Unix archives keep the file mode in the upper 16 bits: 0xA1FF0000 shifts to 0120777, whose
  // type bits are 0120000, a link.
  return ((attributes >> 16) & kTypeMask) == kSymlink;
}

std::string io_message(const fs::path& p, const std::error_code& ec) { return path_text(p) + ": " + ec.message(); }

}  // namespace

Result<InstallerKind> classify_package(std::span<const std::byte> head) {
  for (const auto& sig : kKinds) {
    // Skipping rather than failing lets a head of 2 or 3 bytes still match the two-byte signature.
    if (head.size() < sig.length) continue;
    if (std::equal(sig.bytes.begin(), sig.bytes.begin() + static_cast<std::ptrdiff_t>(sig.length), head.begin(),
                   [](unsigned char a, std::byte b) { return a == static_cast<unsigned char>(b); }))
      return sig.kind;
  }
  return fail(std::string(kInvalidBinaryFormat));
}

// Quotes an argument that is empty or holds a tab, space or slash, and escapes inner quotes either
// way. Backslashes are counted because they need doubling only in front of a quote: a\"b becomes
// a\\\"b, while a\b stays as it is.
std::string escape_nsis_argument(std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of("\t /") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // The backslashes already written stay; as many again plus one escape the quote.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string escape_msi_argument(std::string_view arg) {
  if (arg.empty()) return "\"\"\"\"";
  if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
  std::string text;
  for (const char c : arg) {
    if (c == '"') text += "\"\"\"\"";
    else text += c;
  }
  if (text.starts_with('-')) {
    if (const auto eq = text.find('='); eq != std::string::npos) {
      return text.substr(0, eq) + "=\"\"" + text.substr(eq + 1) + "\"\"";
    }
  }
  return "\"\"" + text + "\"\"";
}

std::vector<std::string> nsis_mode_arguments(InstallMode mode) { return mode_row(mode).nsis; }
std::string msiexec_mode_argument(InstallMode mode) { return std::string(mode_row(mode).msiexec); }

std::string InstallerLaunch::parameter_text() const {
  std::string out;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (i) out += ' ';
    out += parameters[i];
  }
  return out;
}

std::vector<std::string> arguments_after_program(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  return {args.begin() + 1, args.end()};
}

InstallerLaunch nsis_launch(const fs::path& installer, InstallMode mode, const std::vector<std::string>& current_args,
                            const std::vector<std::string>& installer_args) {
  InstallerLaunch launch{installer, nsis_mode_arguments(mode)};
  launch.parameters.emplace_back("/UPDATE");
  launch.parameters.emplace_back("/ARGS");
  // Only the program's own arguments are escaped; installer_args go in verbatim and last.
  for (const auto& arg : current_args) launch.parameters.push_back(escape_nsis_argument(arg));
  launch.parameters.insert(launch.parameters.end(), installer_args.begin(), installer_args.end());
  return launch;
}

InstallerLaunch msi_launch(const fs::path& package, InstallMode mode, const std::vector<std::string>& current_args,
                           const std::vector<std::string>& installer_args, std::string_view systemroot) {
  InstallerLaunch launch;
  // An empty systemroot leaves a bare file name, so finding msiexec.exe is left to the launch.
  launch.file = systemroot.empty() ? fs::path("msiexec.exe") : fs::path(systemroot) / "System32" / "msiexec.exe";
  launch.parameters = {"/i", path_text(package), msiexec_mode_argument(mode), "/promptrestart"};
  launch.parameters.insert(launch.parameters.end(), installer_args.begin(), installer_args.end());
  launch.parameters.emplace_back("AUTOLAUNCHAPP=True");
  // The program's arguments travel as one property, a single element of the list even when it
  // holds spaces: --x and a b give LAUNCHAPPARGS="--x ""a b""". With no arguments the value is an
  // empty pair of quotes.
  std::string property = "LAUNCHAPPARGS=\"";
  for (std::size_t i = 0; i < current_args.size(); ++i) {
    if (i) property += ' ';
    property += escape_msi_argument(current_args[i]);
  }
  property += '"';
  launch.parameters.push_back(std::move(property));
  return launch;
}

// Gives UTF-8 on every platform, unlike string(), which on Windows uses the native narrow
// encoding. The copy turns char8_t into char.
std::string path_text(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

Result<void> extract_zip(const fs::path& archive, const fs::path& folder) {
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(path_text(archive).c_str(), ZIP_RDONLY, &code));
  if (!z) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string message = zip_message(&error);
    zip_error_fini(&error);
    return fail(message);
  }
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count < 0) return fail(zip_message(zip_get_error(z.get())));
  // Every name is judged before anything is written.
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name) return fail(zip_message(zip_get_error(z.get())));
    if (!safe_entry_name(name))
      return fail(std::string("zip entry `") + name + "` would be written outside its folder");
    if (is_symlink_entry(z.get(), static_cast<zip_uint64_t>(i)))
      return fail(std::string("zip entry `") + name + "` is a symbolic link");
  }
  std::vector<char> buffer(std::size_t{1} << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string name = zip_get_name(z.get(), index, ZIP_FL_ENC_GUESS);
    const auto u8 = std::u8string(name.begin(), name.end());
    const fs::path target = folder / fs::path(u8);
    std::error_code ec;
    if (name.ends_with('/') || name.ends_with('\\')) {
      fs::create_directories(target, ec);
      if (ec) return fail(io_message(target, ec));
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(io_message(target.parent_path(), ec));
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(z.get(), index, 0));
    if (!in) return fail(zip_message(zip_get_error(z.get())));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return fail(path_text(target) + ": cannot be written");
    for (;;) {
      const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
      if (n < 0) return fail(zip_message(zip_file_get_error(in.get())));
      if (n == 0) break;
      if (!out.write(buffer.data(), static_cast<std::streamsize>(n))) return fail(path_text(target) + ": write failed");
    }
    out.close();
    if (!out) return fail(path_text(target) + ": write failed");
  }
  return {};
}

// Looks at the top level only and takes the first match in directory order, which is unspecified.
// The comparison is case-sensitive: Setup.EXE is passed over.
Result<std::pair<InstallerKind, fs::path>> find_installer(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string ext = path_text(it->path().extension());
    if (ext == ".exe") return std::pair{InstallerKind::nsis, it->path()};
    if (ext == ".msi") return std::pair{InstallerKind::msi, it->path()};
  }
  if (ec) return fail(io_message(folder, ec));
  return fail(std::string(kNoInstallerInArchive));
}

// Works out which installer to start and with what parameters, without starting it. The new folder
// outlives this call, as the installer is started from it.
Result<InstallerLaunch> prepare_windows_install(const PendingUpdate& u, const VerifiedPackage& package,
                                                const fs::path& temp_root, std::string_view systemroot) {
  auto head = package.read_prefix(8);
  if (!head) return std::unexpected(head.error());
  auto kind = classify_package(*head);
  if (!kind) return std::unexpected(kind.error());

  fs::path root = temp_root;
  std::error_code ec;
  if (root.empty()) root = fs::temp_directory_path(ec);
  if (ec) return fail("temporary folder: " + ec.message());
  auto folder = make_private_folder(root, u.app_name + "-" + u.version + "-updater-");
  if (!folder) return std::unexpected(folder.error());

  fs::path installer;
  if (*kind == InstallerKind::zip) {
    if (auto extracted = extract_zip(package.file(), *folder); !extracted) return std::unexpected(extracted.error());
    auto found = find_installer(*folder);
    if (!found) return std::unexpected(found.error());
    // Replaces zip with the kind of the installer found, so the choice below sees only nsis or
    // msi.
    kind = found->first;
    installer = found->second;
  } else {
    const std::string stem = u.app_name + "-" + u.version + "-installer";
    const auto u8 = std::u8string(stem.begin(), stem.end()) + (*kind == InstallerKind::msi ? u8".msi" : u8".exe");
    installer = *folder / fs::path(u8);
    // The copy is needed because the package's own folder is deleted with its handle, and the
    // downloaded file, named "package", lacks an installer extension.
    fs::copy_file(package.file(), installer, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(io_message(installer, ec));
  }

  const InstallMode mode = u.windows ? u.windows->install_mode : InstallMode::passive;
  const auto current = arguments_after_program(u.current_args);
  if (*kind == InstallerKind::msi) return msi_launch(installer, mode, current, u.installer_args, systemroot);
  return nsis_launch(installer, mode, current, u.installer_args);
}

InstallRoute install_route(std::string_view os_name, BundleType bundle) {
  for (const auto& row : kRoutes) {
    if (!row.os.empty() && row.os != os_name) continue;
    if (row.any_bundle || row.bundle == bundle) return row.route;
  }
  return InstallRoute::unsupported;
}

// Managed packages count as not installable although they have a route, because install_update
// answers them with an error.
bool can_install(std::string_view os_name, BundleType bundle) {
  const InstallRoute route = install_route(os_name, bundle);
  return route == InstallRoute::windows_installer || route == InstallRoute::replace_appimage;
}

Result<void> install_update(const PendingUpdate& u, const VerifiedPackage& package) {
  const auto env = [&u](const char* name) -> std::optional<std::string> {
    return u.install.getenv ? u.install.getenv(name) : std::nullopt;
  };
  switch (install_route(u.os_name, u.bundle_type)) {
    case InstallRoute::windows_installer: {
      if (!u.install.launch_installer || !u.install.exit_after_launch)
        return fail("this build cannot start installers");
      auto launch = prepare_windows_install(u, package, u.install.temp_root, env("SYSTEMROOT").value_or(""));
      if (!launch) return std::unexpected(launch.error());
      // Started before anything is torn down: a launch that fails leaves the shell as it
      // was, and the next start checks again.
      if (auto started = u.install.launch_installer(launch->file, launch->parameter_text()); !started)
        return std::unexpected(
            Error(std::string(kInstallerNotStarted) + started.error().message, Error::Kind::InstallerNotStarted));
      u.install.exit_after_launch();
      return {};
    }
    case InstallRoute::replace_appimage: {
      // The AppImage runtime names the file it runs from; the executable
      // path points inside its mounted image.
      const auto target = env("APPIMAGE");
      if (!target || target->empty()) return fail("APPIMAGE is not set, so the running AppImage cannot be found");
      const fs::path path(std::u8string(target->begin(), target->end()));
      if (!path.is_absolute()) return fail("APPIMAGE is not an absolute path: " + *target);
      if (!u.install.replace_file) return fail("this build cannot replace its own file");
      return u.install.replace_file(package.file(), path);
    }
    case InstallRoute::package_manager: return fail(std::string(kManagedByPackageManager));
    case InstallRoute::unsupported: break;
  }
  return fail("installing updates is not supported by this build (" + u.os_name + ", bundle type " +
              std::string(bundle_url_name(u.bundle_type)) + ")");
}

}  // namespace corvella::update
