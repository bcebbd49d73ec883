#include "platform/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace brx {

std::optional<Bytes> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    try {
        // A folder opens but fails on the first read, which the stream library throws from.
        Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
        return data;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

// Makes a finished rename or link survive a power cut: the folder's entry is synced too.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes the data to a new temporary file in the target's folder and syncs it; the temporary's
// path, none on failure (errno set, nothing left behind). The temporary's name has nothing of the
// target's, so a reader that picks files by name (Wren's re-send takes every "Log_" file) never
// takes a half-written one.
std::optional<std::string> writeTemporaryBeside(const std::string& path, const Bytes& data) {
    std::string name = joinPath(parentPath(path), ".brx-write-XXXXXX");
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto fail = [&](bool close) -> std::optional<std::string> {
        const int saved = errno;
        if (close) ::close(fd);
        ::unlink(name.c_str());
        errno = saved;
        return std::nullopt;
    };
    if (::fchmod(fd, 0644) != 0) return fail(true);
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return fail(true);
        }
        off += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(true);
    if (::close(fd) != 0) return fail(false);
    return name;
}

}  // namespace

bool writeFileAtomically(const std::string& path, const Bytes& data) {
    const auto tmp = writeTemporaryBeside(path, data);
    if (!tmp) return false;
    if (::rename(tmp->c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(tmp->c_str());
        errno = saved;
        return false;
    }
    syncFolder(parentPath(path));
    return true;
}

bool writeNewFileAtomically(const std::string& path, const Bytes& data) {
    const auto tmp = writeTemporaryBeside(path, data);
    if (!tmp) return false;
    // A hard link never replaces an existing name, and the file appears whole under it.
    const bool linked = ::link(tmp->c_str(), path.c_str()) == 0;
    const int saved = errno;
    ::unlink(tmp->c_str());
    if (!linked) {
        errno = saved;
        return false;
    }
    syncFolder(parentPath(path));
    return true;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectory(const std::string& path) {
    return ::mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && isDirectory(path));
}

bool makeDirectories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return isDirectory(path);
}

bool removeTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !ec;
}

std::vector<std::string> sortedFolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string joinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    if (a.back() == '/') return b.front() == '/' ? a + b.substr(1) : a + b;
    return b.front() == '/' ? a + b : a + "/" + b;
}

std::string lastPathComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto pos = p.rfind('/');
    return pos == std::string::npos ? p : p.substr(pos + 1);
}

std::string parentPath(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto pos = p.rfind('/');
    if (pos == std::string::npos) return ".";
    if (pos == 0) return "/";
    return p.substr(0, pos);
}

bool isSafeFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

bool isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (!isSafeFileName(part)) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace brx
