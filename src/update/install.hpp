#pragma once
// Installation of a verified update package: the Windows installer launch
// (package kinds, work folder, zip extraction, command lines) and the
// replacement of a running AppImage. What each operating system does is
// chosen here; the system calls themselves come from `InstallEnvironment`.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "update/bundle.hpp"
#include "update/settings.hpp"

namespace corvella::update {

struct PendingUpdate;
class VerifiedPackage;

enum class InstallerKind { zip, nsis, msi };

inline constexpr std::string_view kInvalidBinaryFormat = "invalid updater binary format";
inline constexpr std::string_view kNoInstallerInArchive = "binary for the current target not found in the archive";
inline constexpr std::string_view kManagedByPackageManager =
    "This installation is managed by the system package manager; install the update through it.";
// Followed by the system's reason.
inline constexpr std::string_view kInstallerNotStarted = "The installer could not be started: ";

// The kinds table, from the first bytes of the package.
Result<InstallerKind> classify_package(std::span<const std::byte> head);

// One current argument as the NSIS installer's command line carries it.
std::string escape_nsis_argument(std::string_view arg);
// One current argument inside the MSI property LAUNCHAPPARGS.
std::string escape_msi_argument(std::string_view arg);

// The mode's own arguments: NSIS ("/P" "/R"...) and msiexec ("/passive"...).
std::vector<std::string> nsis_mode_arguments(InstallMode mode);
std::string msiexec_mode_argument(InstallMode mode);

// The file to open and its parameters, joined with single spaces unchanged.
struct InstallerLaunch {
  std::filesystem::path file;
  std::vector<std::string> parameters;
  std::string parameter_text() const;
};

// The shell's arguments without the program path.
std::vector<std::string> arguments_after_program(const std::vector<std::string>& args);

InstallerLaunch nsis_launch(const std::filesystem::path& installer, InstallMode mode,
                            const std::vector<std::string>& current_args,
                            const std::vector<std::string>& installer_args);
// `systemroot`: the SYSTEMROOT variable, empty when it is not set.
InstallerLaunch msi_launch(const std::filesystem::path& package, InstallMode mode,
                           const std::vector<std::string>& current_args, const std::vector<std::string>& installer_args,
                           std::string_view systemroot);

// UTF-8 text of a path (never the ANSI code page).
std::string path_text(const std::filesystem::path& p);

// Extracts the archive into `folder`. Entries with an absolute path, a ".."
// component or a symbolic link are refused: nothing may land outside it.
Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& folder);

// The first top-level entry of `folder`, in listing order, whose extension
// is exactly "exe" (NSIS) or "msi".
Result<std::pair<InstallerKind, std::filesystem::path>> find_installer(const std::filesystem::path& folder);

// Work folder and installer file for a Windows installation, and the launch.
// `temp_root`: the system's temporary folder.
Result<InstallerLaunch> prepare_windows_install(const PendingUpdate& update, const VerifiedPackage& package,
                                                const std::filesystem::path& temp_root, std::string_view systemroot);

// How this build installs: the operating system and bundle type decide.
enum class InstallRoute { windows_installer, replace_appimage, package_manager, unsupported };
InstallRoute install_route(std::string_view os_name, BundleType bundle);
// Whether a downloaded package could be installed here at all.
bool can_install(std::string_view os_name, BundleType bundle);

// Installs the verified package. Windows: launches the installer after the
// pre-exit clean-up and ends the process (does not return on that path).
// AppImage: replaces the running file and returns; the caller restarts.
Result<void> install_update(const PendingUpdate& update, const VerifiedPackage& package);

}  // namespace corvella::update
