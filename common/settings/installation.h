#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace brx {

// The installation a program belongs to: the folder that holds the read-only bundles (Kite.app,
// Wren.app, Wren Updater.app, VELASRV.bundle, VELADEV.bundle, the driver package) next to the
// program's own bundle. The same rule holds for a per-user install ("~/Brellix Software Update")
// and for the system package ("/opt/brellix"); user data never lives here.
struct Installation {
    // Empty: the program runs outside any installation (a test binary); the callers then use the
    // user's appSupportDir, as a per-user install does.
    std::string folder;
    // The package manager owns the folder (it holds kPackageMarkerName): nothing in it is ever
    // written by the programs, newer versions come through the system's package manager.
    bool packageManaged = false;

    // The installation of a program at `executable`:
    //  - <folder>/<Name>.app/Contents/Linux/<program> (or a .bundle): <folder>;
    //  - <folder>/bin/<program> (wrenctl, kitectl in the package): <folder> when it holds Wren.app
    //    or Kite.app;
    //  - anything else (a build tree's bin/, a test binary): none (empty folder).
    static Installation ofProgram(const std::string& executable);
    // The running program's (/proc/self/exe).
    static Installation ofRunningProgram();

    // <folder>/<name>, or <fallback>/<name> without an installation.
    std::string bundlePath(const std::string& name, const std::string& fallback) const;
    // Info.plist of the bundle `name` ("Wren.app") of this installation; an empty object when
    // there is none. Programs outside a bundle (wrenctl) take their configuration and version
    // from it.
    nlohmann::json bundleInfoPlist(const std::string& name) const;
    // The running program's Info.plist: its own bundle's, else bundleInfoPlist(name).
    nlohmann::json programInfoPlist(const std::string& name) const;
};

// The file the system package ships in its installation folder.
inline constexpr const char* kPackageMarkerName = ".package-managed";

}  // namespace brx
