/*
 * Builds, fills, wipes and lists a phone's simulated storage folder. dataCategories maps each
 * category to a folder relative to that storage folder. makeStandardFolders creates those folders
 * plus a few fixed ones, and seedPhoneData writes sample files into them. listPhoneData reports
 * each regular file under the category folders with its size and CRC-32. Sample contents depend
 * only on the phone id and file name, so reseeding writes the same bytes.
 */
#include "tools/phonesim/phone_data.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace brx::phonesim {

namespace fs = std::filesystem;

namespace {

using namespace std::string_view_literals;

// A size of 0 marks a text file built by textFor. Any other size is a binary file from bytesFor,
// `size` bytes in total with `header` included.
struct SeedFile {
    const char* category;
    const char* name;
    size_t size;              // for generated media; 0 for text files
    std::string_view header;  // the format's magic bytes
};

const SeedFile kSeed[] = {
    {"contacts", "contacts.vcf", 0, {}},
    {"calendar", "calendar.ics", 0, {}},
    {"messages", "messages.xml", 0, {}},
    {"memo", "memo-1.txt", 0, {}},
    {"memo", "memo-2.txt", 0, {}},
    {"calllog", "calllog.xml", 0, {}},
    {"alarm", "alarms.xml", 0, {}},
    {"wifi", "wifi.xml", 0, {}},
    {"settings", "settings.xml", 0, {}},
    {"photos", "IMG_0001.jpg", 48 * 1024, "\xFF\xD8\xFF\xE0"sv},
    {"photos", "IMG_0002.jpg", 37 * 1024 + 11, "\xFF\xD8\xFF\xE0"sv},
    {"music", "track01.mp3", 200 * 1024, "ID3\x04"sv},
    {"video", "clip01.mp4", 300 * 1024 + 7,
     "\x00\x00\x00\x18"
     "ftypmp42"sv},
    {"documents", "notes.pdf", 20 * 1024, "%PDF-1.4\n"sv},
    {"ringtone", "ring.ogg", 8 * 1024, "OggS"sv},
    {"wallpaper", "wallpaper.png", 30 * 1024, "\x89PNG\r\n\x1A\n"sv},
    {"lockscreen", "lockscreen.png", 30 * 1024 + 3, "\x89PNG\r\n\x1A\n"sv},
};

const char* kStandardFolders[] = {"DCIM", "Download", "Pictures", "Android"};

// Each text carries the phone id, so files of different phones differ. Other categories get a
// small XML document whose root depends on the category; an unlisted category falls back to
// "settings".
std::string textFor(const std::string& category, const std::string& name, const std::string& id) {
    if (category == "contacts") {
        std::string out;
        for (int i = 1; i <= 3; ++i)
            out += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Contact " + std::to_string(i) + " of " + id +
                   "\r\nTEL;TYPE=CELL:+1555010" + std::to_string(i) + "\r\nEND:VCARD\r\n";
        return out;
    }
    if (category == "calendar")
        return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + id +
               "-1\r\nDTSTART:20240301T090000Z\r\nSUMMARY:Meeting on " + id +
               "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    if (category == "memo") return "Memo " + name + " written on " + id + "\n";
    const std::string root = category == "messages"  ? "messages"
                             : category == "calllog" ? "calls"
                             : category == "alarm"   ? "alarms"
                             : category == "wifi"    ? "networks"
                                                     : "settings";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " phone=\"" + id +
           "\">\n  <item n=\"1\">" + category + " one</item>\n  <item n=\"2\">" + category +
           " two</item>\n</" + root + ">\n";
}

std::string bytesFor(const SeedFile& f, const std::string& id) {
    // The header counts toward the size: IMG_0001.jpg is 49152 bytes, 4 of header and 49148
    // generated.
    std::string out(f.header);
    // A small generator seeded by the phone and the file name: the same bytes every time.
    std::uint32_t state = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>((id + f.name).data()),
              static_cast<uInt>(id.size() + std::char_traits<char>::length(f.name))));
    while (out.size() < f.size) {
        state = state * 1664525u + 1013904223u;
        out.push_back(static_cast<char>(state >> 24));
    }
    return out;
}

// A failed create_directories isn't reported here; the open then fails and the stream state gives
// false. Binary mode keeps the "\r\n" line ends.
bool writeText(const fs::path& path, const std::string& data) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

std::uint32_t fileCrc(const fs::path& path, std::uint64_t& size) {
    std::ifstream in(path, std::ios::binary);
    uLong crc = crc32(0, nullptr, 0);
    size = 0;
    char buf[65536];
    // A short last read sets failbit but leaves gcount above zero, so the final partial chunk is
    // counted. A file that can't be opened gives size 0 and CRC 0.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(in.gcount()));
        size += static_cast<std::uint64_t>(in.gcount());
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace

const std::vector<DataCategory>& dataCategories() {
    static const std::vector<DataCategory> list = {
        {"contacts", "PhoneData/Contacts"},
        {"calendar", "PhoneData/Calendar"},
        {"messages", "PhoneData/Messages"},
        {"memo", "PhoneData/Memo"},
        {"calllog", "PhoneData/CallLog"},
        {"alarm", "PhoneData/Alarm"},
        {"photos", "DCIM/Camera"},
        {"music", "Music"},
        {"video", "Movies"},
        {"documents", "Documents"},
        {"ringtone", "Ringtones"},
        {"wallpaper", "Pictures/Wallpaper"},
        {"lockscreen", "Pictures/LockScreen"},
        {"wifi", "PhoneData/WiFi"},
        {"settings", "PhoneData/Settings"},
    };
    return list;
}

// The "/" added to each folder keeps "Music" from matching "MusicBox/a.mp3". The first match in
// list order wins, and "Download/a.txt" gives an empty name.
std::string categoryOfPath(const std::string& relativePath) {
    for (const auto& c : dataCategories()) {
        const std::string folder = std::string(c.folder) + "/";
        if (relativePath.rfind(folder, 0) == 0) return c.name;
    }
    return {};
}

// Keeps going after a failure so every folder is tried, and returns false if any failed; existing
// folders are not errors.
bool makeStandardFolders(const std::string& storageFolder) {
    bool ok = true;
    auto make = [&](const fs::path& folder) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) ok = false;
    };
    for (const char* f : kStandardFolders) make(fs::path(storageFolder) / f);
    for (const auto& c : dataCategories()) make(fs::path(storageFolder) / c.folder);
    return ok;
}

bool seedPhoneData(const std::string& storageFolder, const std::string& phoneId) {
    if (!makeStandardFolders(storageFolder)) return false;
    for (const auto& f : kSeed) {
        std::string folder;
        for (const auto& c : dataCategories()) {
            if (f.category == std::string(c.name)) folder = c.folder;
        }
        const std::string data =
            f.size ? bytesFor(f, phoneId) : textFor(f.category, f.name, phoneId);
        // Existing files are overwritten. The first failed write returns false and leaves the
        // earlier files in place.
        if (!writeText(fs::path(storageFolder) / folder / f.name, data)) return false;
    }
    return true;
}

bool wipePhoneData(const std::string& storageFolder) {
    std::error_code ec;
    // Removes every top-level entry, not only category folders; a failed removal sets ec and ends
    // the loop. The result reflects only the rebuilt folders.
    for (auto it = fs::directory_iterator(storageFolder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        fs::remove_all(it->path(), ec);
    return makeStandardFolders(storageFolder);
}

std::vector<DataFile> listPhoneData(const std::string& storageFolder) {
    std::vector<DataFile> files;
    std::error_code ec;
    for (const auto& c : dataCategories()) {
        // Only category folders are walked, so files directly in the standard folders are not
        // listed. A missing folder sets ec and its loop is skipped; a later constructor that
        // succeeds clears ec.
        const fs::path folder = fs::path(storageFolder) / c.folder;
        for (auto it = fs::recursive_directory_iterator(folder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            DataFile f;
            f.category = c.name;
            f.path = fs::relative(it->path(), storageFolder).string();
            f.crc32 = fileCrc(it->path(), f.size);
            files.push_back(f);
        }
    }
    // Sorting by relative path makes the order independent of how the file system returns entries.
    std::sort(files.begin(), files.end(),
              [](const DataFile& a, const DataFile& b) { return a.path < b.path; });
    return files;
}

}  // namespace brx::phonesim
