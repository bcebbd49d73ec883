#pragma once
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/bytes.h"
#include "tools/velasim/src/app_catalog.h"
#include "tools/velasim/src/catalog.h"
#include "tools/velasim/src/faults.h"
#include "tools/velasim/src/journal.h"
#include "tools/velasim/src/nonce_registry.h"

namespace brx::velasim {

// The firmware server: every path of the development, staging and production endpoint sets on
// one server (the path tells the mode), plus the control endpoints under "/_control". The same
// object serves the plain HTTP and the HTTPS listener.
// The device list document of the catalog's listed models, and the model-information answer
// (Status 404 without a model).
std::string deviceListDocument(const Catalog& catalog);
std::string modelInfoDocument(const CatalogModel* model);

class Simulator {
  public:
    // `catalog` with its package files prepared (package_builder.h); `authKey` the 16-byte key of
    // the clients' authentication module; `cdnUrl` the value of the inform answer's CDNURL.
    Simulator(Catalog catalog, Bytes authKey, std::string cdnUrl);

    // The version the server plugin reports: inform and log requests must carry it.
    void setPluginVersion(std::string version) { pluginVersion_ = std::move(version); }
    // Accepted downloads are answered with a redirect to "<base>/<cache key>/<binary name>": a
    // static file server (a content-delivery network) serving the package folder
    // "<state>/packages". The inform answer's CDNURL names it.
    void redirectDownloadsTo(std::string base) { downloadRedirect_ = std::move(base); }

    // The application server's software (app_routes.cpp); without it no software is served.
    void setApplications(std::unique_ptr<AppCatalog> apps) { apps_ = std::move(apps); }

    void install(httplib::Server& server);

    const Catalog& catalog() const { return catalog_; }
    FaultTable& faults() { return faults_; }
    Journal& journal() { return journal_; }
    NonceRegistry& nonces() { return nonces_; }

  private:
    // One request as it goes into the request log.
    struct Exchange {
        nlohmann::json entry;
        std::vector<Fault> faults;
    };

    Exchange begin(const httplib::Request& req);
    void takeFaults(Exchange& ex, const std::string& binaryName);
    // Records the answer; an `error` is also sent as the "X-Velasim-Error" header.
    void finish(Exchange& ex, httplib::Response& res, const std::string& error = {});
    bool answerInjectedStatus(Exchange& ex, httplib::Response& res);
    // An XML answer with the HTTP status, honouring "not_xml".
    void answerXml(Exchange& ex, httplib::Response& res, int httpStatus, const std::string& body);
    void refuse(Exchange& ex, httplib::Response& res, int httpStatus, const std::string& error);
    // The NONCE header of an answer, honouring "no_nonce" and "bad_nonce_length".
    void addNonce(Exchange& ex, httplib::Response& res, NonceKind kind,
                  const std::string& binaryName);
    // The nonce whose signature the inform or init request carries, or an error text.
    std::optional<IssuedNonce> signedNonce(const httplib::Request& req, NonceKind kind,
                                           std::string* error);

    void handleNonce(const httplib::Request& req, httplib::Response& res);
    void handleInform(const httplib::Request& req, httplib::Response& res);
    void handleInit(const httplib::Request& req, httplib::Response& res);
    void handleDownload(const httplib::Request& req, httplib::Response& res);
    void handleLog(const httplib::Request& req, httplib::Response& res);
    // The agent's device list and model information (agent_routes.cpp).
    void handleDeviceList(const httplib::Request& req, httplib::Response& res);
    void handleModelInfo(const httplib::Request& req, httplib::Response& res);
    // The application server and the package list (app_routes.cpp).
    void handleAppInform(const httplib::Request& req, httplib::Response& res);
    void handleAppInit(const httplib::Request& req, httplib::Response& res);
    void handleAppDownload(const httplib::Request& req, httplib::Response& res);
    void handleAppList(const httplib::Request& req, httplib::Response& res);
    // Answers the file, or the part of it the Range header asks for (206), honouring the
    // download faults.
    void streamFile(Exchange& ex, httplib::Response& res, const std::string& rangeHeader,
                    const std::string& path, std::int64_t size);
    void installControl(httplib::Server& server);

    const CatalogPackage* findInformPackage(const CatalogModel& model, bool factory,
                                            const std::string& version) const;
    const CatalogPackage* twinPackage(const CatalogPackage& package) const;

    Catalog catalog_;
    NonceRegistry nonces_;
    FaultTable faults_;
    Journal journal_;
    std::string cdnUrl_;
    std::string pluginVersion_;
    std::string downloadRedirect_;
    std::unique_ptr<AppCatalog> apps_;
    std::mutex sessionsMutex_;
    std::set<std::string> openSessions_;  // zips whose download session was opened
};

}  // namespace brx::velasim
