// The control endpoints under "/_control" (docs/velasim.md).
#include "tools/velasim/src/simulator.h"

namespace brx::velasim {

namespace {
void answerJson(httplib::Response& res, const nlohmann::json& value, int status = 200) {
    res.status = status;
    res.set_content(value.dump(2) + "\n", "application/json");
}
}  // namespace

void Simulator::installControl(httplib::Server& server) {
    server.Get("/_control/requests", [this](const httplib::Request&, httplib::Response& res) {
        answerJson(res, journal_.requests());
    });
    server.Post("/_control/requests/clear",
                [this](const httplib::Request&, httplib::Response& res) {
                    journal_.clearRequests();
                    answerJson(res, {{"ok", true}});
                });
    server.Get("/_control/logs", [this](const httplib::Request&, httplib::Response& res) {
        answerJson(res, journal_.logs());
    });
    server.Post("/_control/logs/clear", [this](const httplib::Request&, httplib::Response& res) {
        journal_.clearLogs();
        answerJson(res, {{"ok", true}});
    });
    server.Get("/_control/faults", [this](const httplib::Request&, httplib::Response& res) {
        answerJson(res, faults_.list());
    });
    server.Post("/_control/fault", [this](const httplib::Request& req, httplib::Response& res) {
        auto value = nlohmann::json::parse(req.body, nullptr, false);
        std::string error;
        auto fault = parseFault(value, &error);
        if (!fault) return answerJson(res, {{"error", error}}, 400);
        faults_.add(*fault);
        answerJson(res, fault->toJson());
    });
    server.Post("/_control/faults/clear", [this](const httplib::Request&, httplib::Response& res) {
        faults_.clear();
        answerJson(res, {{"ok", true}});
    });
    server.Get("/_control/apps", [this](const httplib::Request&, httplib::Response& res) {
        answerJson(res, apps_ ? apps_->describe() : nlohmann::json::array());
    });
    // {"type": "MAC VSM", "version": "9.0.0"}: serve that version from now on.
    server.Post("/_control/app_version",
                [this](const httplib::Request& req, httplib::Response& res) {
                    auto value = nlohmann::json::parse(req.body, nullptr, false);
                    std::string error = "needs {\"type\", \"version\"}";
                    if (value.is_object() && value.contains("type") && value["type"].is_string() &&
                        value.contains("version") && value["version"].is_string() && apps_ &&
                        apps_->setVersion(value["type"].get<std::string>(),
                                          value["version"].get<std::string>(), &error))
                        return answerJson(res, {{"ok", true}});
                    answerJson(res, {{"error", error}}, 400);
                });
    server.Get("/_control/catalog", [this](const httplib::Request&, httplib::Response& res) {
        answerJson(res, describeCatalog(catalog_));
    });
}

}  // namespace brx::velasim
