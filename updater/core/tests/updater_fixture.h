// An installation folder in a scratch home, with small application folders and zips made by
// python3's zipfile (which writes any member name or type, also those no archiver would make).
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/settings/global_settings.h"
#include "platform/child_process.h"
#include "platform/file_util.h"
#include "platform/plist.h"

namespace brx::updater::test {

namespace fs = std::filesystem;

struct ZipMember {
    std::string name;
    std::string data;
    bool link = false;        // a symbolic link whose target is `data`
    bool executable = false;  // a program (mode 0755)
};

// The members of a bundle "<name>" whose Info.plist carries the version, plus extra files.
inline std::vector<ZipMember> bundleMembers(const std::string& name, const std::string& version,
                                            const std::string& identifier,
                                            const std::vector<ZipMember>& extra = {}) {
    nlohmann::json info = {{"CFBundleIdentifier", identifier},
                           {"CFBundleExecutable", "program"},
                           {"CFBundleShortVersionString", version}};
    std::vector<ZipMember> m = {{name + "/Contents/Info.plist", serializePlist(info)},
                                {name + "/Contents/Linux/program", "program " + version}};
    for (auto e : extra) {
        e.name = name + "/" + e.name;
        m.push_back(e);
    }
    return m;
}

inline void writeZip(const std::string& path, const std::vector<ZipMember>& members) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& m : members)
        list.push_back(
            {{"name", m.name}, {"data", m.data}, {"link", m.link}, {"exec", m.executable}});
    static const char* script = R"(
import sys, json, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for m in json.loads(sys.argv[2]):
        zi = zipfile.ZipInfo(m['name'])
        zi.create_system = 3
        if m['link']:
            zi.external_attr = 0o120777 << 16
        elif m['exec']:
            zi.external_attr = 0o100755 << 16
        else:
            zi.external_attr = 0o100644 << 16
        z.writestr(zi, m['data'])
)";
    std::string out;
    ASSERT_EQ(ChildProcess::run({"python3", "-c", script, path, list.dump()}, &out), 0) << out;
}

// The files of a folder: relative path -> type, mode and content (links: their target).
inline std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        // Lexically: a link must keep its own name, not the one it points at.
        const std::string rel = it->path().lexically_relative(folder).string();
        if (rel.rfind(".tmp", 0) == 0) continue;
        struct stat st;
        ::lstat(it->path().c_str(), &st);
        std::string value = std::to_string(st.st_mode) + ":";
        if (S_ISLNK(st.st_mode)) {
            value += fs::read_symlink(it->path()).string();
        } else if (S_ISREG(st.st_mode)) {
            auto bytes = readFile(it->path().string());
            value += std::string(bytes->begin(), bytes->end());
        }
        files[rel] = value;
    }
    return files;
}

class Installation : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/brx-updater-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        folders_.baseFolder = root_;
        folders_.appSupportDir = root_ + "/Brellix Software Update";
        folders_.flagFolder = root_ + "/flags";
        config_.wrenBundleIdentifier = "org.example.test.wren";
        makeInstallation();
    }
    void TearDown() override { fs::remove_all(root_); }
    // A fresh installation of version 1.0.
    void resetInstallation() {
        fs::remove_all(appSupportDir());
        makeInstallation();
    }
    void makeInstallation() {
        makeDirectories(tmp());
        // The installed set, version 1.0, each with a file of its own that a new version lacks.
        const std::vector<std::pair<std::string, std::string>> apps = {
            {"Wren.app", config_.wrenBundleIdentifier},
            {"Wren Updater.app", "org.example.test.updater"},
            {"Kite.app", "org.example.test.kite"},
            {"VELASRV.bundle", "org.example.test.srv"},
            {"VELADEV.bundle", "org.example.test.dev"}};
        for (const auto& [name, id] : apps) {
            auto members = bundleMembers(name, "1.0", id, {{"Contents/Resources/old.txt", "old"}});
            for (const auto& m : members) {
                const std::string path = appSupportDir() + "/" + m.name;
                makeDirectories(parentPath(path));
                writeFileAtomically(path, Bytes(m.data.begin(), m.data.end()));
            }
        }
        ::symlink("program", (appSupportDir() + "/VELADEV.bundle/Contents/Linux/link").c_str());
    }

    std::string appSupportDir() const { return folders_.appSupportDir; }
    std::string tmp() const { return appSupportDir() + "/.tmp"; }
    WrenUpdaterGlobalSettings settings() const {
        return WrenUpdaterGlobalSettings(config_, folders_);
    }
    std::string versionOf(const std::string& item) const {
        return plistString(appSupportDir() + "/" + item + "/Contents/Info.plist",
                           "CFBundleShortVersionString");
    }
    std::string download(const std::string& name, const std::vector<ZipMember>& members) {
        writeZip(tmp() + "/" + name, members);
        return name;
    }
    // Leftovers of the install beside the installation folder.
    std::vector<std::string> workFolders() const {
        std::vector<std::string> left;
        for (const auto& n : sortedFolderEntries(root_))
            if (n.find(".update-") != std::string::npos) left.push_back(n);
        return left;
    }

    std::string root_;
    Folders folders_;
    Configuration config_;
};

inline std::vector<ZipMember> operator+(std::vector<ZipMember> a, const std::vector<ZipMember>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace brx::updater::test
