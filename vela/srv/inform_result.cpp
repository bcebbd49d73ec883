/*
 * Turns the firmware server's XML inform answer into the JSON dictionary the host keeps, and
 * checks server-given names in it before they become local file names or paths.
 * informResultFromAnswer reads every path listed in kFields. unsafeNameInInformResult then checks
 * the keys in kFileNameKeys, plus model_path, with the platform's safe-name helpers.
 */
#include "vela/srv/inform_result.h"

#include "common/xml/vela_xml_document.h"
#include "platform/file_util.h"

namespace brx {
namespace {

// This maps a result key to the XML path its text is read from.
struct Field {
    const char* key;
    const char* path;
};

// The last four paths name the element itself, without the trailing Data step the others use.
constexpr Field kFields[] = {
    {"latest_fw_version", "VELAMsg/VELABody/Results/LATEST_FW_VERSION/Data"},
    {"binary_crc", "VELAMsg/VELABody/Put/BINARY_CRC/Data"},
    {"binary_name", "VELAMsg/VELABody/Put/BINARY_NAME/Data"},
    {"binary_size", "VELAMsg/VELABody/Put/BINARY_BYTE_SIZE/Data"},
    {"device_model_name", "VELAMsg/VELABody/Put/DEVICE_MODEL_NAME/Data"},
    {"device_model_type", "VELAMsg/VELABody/Put/DEVICE_MODEL_TYPE/Data"},
    {"current_display_version", "VELAMsg/VELABody/Put/CURRENT_DISPLAY_VERSION/Data"},
    {"latest_display_version", "VELAMsg/VELABody/Put/LATEST_DISPLAY_VERSION/Data"},
    {"cdnurl", "VELAMsg/VELABody/Put/CDNURL/Data"},
    {"factory_support", "VELAMsg/VELABody/Put/FACTORY_SUPPORT/Data"},
    {"device_boot_file", "VELAMsg/VELABody/Put/DEVICE_BOOT_FILE/Data"},
    {"device_pda_code1_file", "VELAMsg/VELABody/Put/DEVICE_PDA_CODE1_FILE/Data"},
    {"device_csc_code2_file", "VELAMsg/VELABody/Put/DEVICE_CSC_CODE2_FILE/Data"},
    {"device_phone_font_file", "VELAMsg/VELABody/Put/DEVICE_PHONE_FONT_FILE/Data"},
    {"device_pit_file", "VELAMsg/VELABody/Put/DEVICE_PIT_FILE/Data"},
    {"model_path", "VELAMsg/VELABody/Put/MODEL_PATH/Data"},
    {"CURRENT_OS_VERSION", "VELAMsg/VELABody/Put/CURRENT_OS_VERSION/Data"},
    {"LATEST_OS_VERSION", "VELAMsg/VELABody/Put/LATEST_OS_VERSION/Data"},
    {"LOGIC_OPTION_HOME", "VELAMsg/VELABody/Put/LOGIC_OPTION_HOME/Data"},
    {"LOGIC_OPTION_FACTORY", "VELAMsg/VELABody/Put/LOGIC_OPTION_FACTORY/Data"},
    {"LOGIC_VALUE_HOME", "VELAMsg/VELABody/Put/LOGIC_VALUE_HOME/Data"},
    {"LOGIC_VALUE_FACTORY", "VELAMsg/VELABody/Put/LOGIC_VALUE_FACTORY/Data"},
    {"SHARING_BINARY", "VELAMsg/VELABody/Put/SHARING_BINARY"},
    {"DEVICE_CSC_HOME_FILE", "VELAMsg/VELABody/Put/DEVICE_CSC_HOME_FILE"},
    {"USER_DATA_BINARY", "VELAMsg/VELABody/Put/USER_DATA_BINARY"},
    {"DEVICE_USER_DATA_FILE", "VELAMsg/VELABody/Put/DEVICE_USER_DATA_FILE"},
};

// Keys whose values name files that the hosts and the device plugin create or look for.
constexpr const char* kFileNameKeys[] = {
    "binary_name",           "device_boot_file",       "device_pda_code1_file",
    "device_csc_code2_file", "device_phone_font_file", "device_pit_file",
    "DEVICE_CSC_HOME_FILE",  "DEVICE_USER_DATA_FILE",
};

}  // namespace

nlohmann::json informResultFromAnswer(const pugi::xml_document& answer, const std::string& nonce) {
    nlohmann::json result = nlohmann::json::object();
    for (const auto& field : kFields)
        result[field.key] = xml::getXmlValue(answer, field.path).value_or("");
    result["nonce"] = nonce;
    return result;
}

bool isSafeModelPath(const std::string& modelPath) {
    // Leading and trailing slashes are stripped before the check, so "/a/b/" is checked as "a/b".
    // Inner slashes are left for isSafeRelativePath to judge, and an empty path or one made only
    // of slashes is accepted.
    size_t first = modelPath.find_first_not_of('/');
    if (first == std::string::npos) return true;  // empty or only "/"
    size_t last = modelPath.find_last_not_of('/');
    return isSafeRelativePath(modelPath.substr(first, last - first + 1));
}

std::string unsafeNameInInformResult(const nlohmann::json& result) {
    for (const char* key : kFileNameKeys) {
        auto it = result.find(key);
        // Absent keys and non-string values are skipped rather than reported.
        if (it == result.end() || !it->is_string()) continue;
        const std::string& name = it->get_ref<const std::string&>();
        // Empty names pass. Keys are checked in kFileNameKeys order, so model_path is reported
        // only when every file name passes.
        if (!name.empty() && !isSafeFileName(name)) return key;
    }
    auto it = result.find("model_path");
    if (it != result.end() && it->is_string() && !isSafeModelPath(it->get<std::string>()))
        return "model_path";
    return {};
}

}  // namespace brx
