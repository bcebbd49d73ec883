#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "tools/velasim/fixture/velasim_fixture.h"
#include "tools/velasim/tests/sim_client.h"

namespace brx::velasim::test {

// One simulator for all tests of a suite (starting one makes certificates and packages); each
// test starts with no faults and an empty request log.
class SimTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { sim_ = std::make_unique<VelasimFixture>(); }
    static void TearDownTestSuite() { sim_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(sim_->ok()) << sim_->error();
        ASSERT_TRUE(sim_->clearFaults());
        ASSERT_TRUE(sim_->clearRequests());
    }

    static const std::string& base() { return sim_->httpUrl(); }

    // A package of the served catalog.
    static nlohmann::json package(const std::string& model, bool factory) {
        auto catalog = sim_->catalog();
        for (const auto& p : (*catalog)["packages"])
            if (p["model"] == model && p["image"] == (factory ? "factory" : "home")) return p;
        return {};
    }

    // Nonce, then a signed inform; the answer.
    static HttpAnswer inform(const std::string& model, const std::string& version,
                             const std::string& region, bool factory) {
        std::string nonce = fetchNonce(base());
        return post(base(), "ZUV_DownloadBinaryInform.do", authSigned(signatureOf(nonce)),
                    requestDocument(informFields(model, version, region, factory, nonce), true));
    }

    // Inform then init for a package of the catalog; the init answer's nonce.
    static std::string initNonce(const nlohmann::json& p, const std::string& from) {
        auto answer = inform(p["model"], from, "BRX", p["image"] == "factory");
        std::string nonce = answer.header("nonce");
        auto init =
            post(base(), "ZUV_DownloadBinaryInit.do", authSigned(signatureOf(nonce)),
                 requestDocument(
                     initFields(p["model"], "BRX", p["version"], p["binary_name"], nonce), false));
        return init.status == 200 ? init.header("nonce") : "";
    }

    static std::unique_ptr<VelasimFixture> sim_;
};

inline std::unique_ptr<VelasimFixture> SimTest::sim_;

inline const std::string kA100Old = "A100XXU1AAA1/A100BRX1AAA1/A100XXU1AAA1/A100XXU1AAA1";
inline const std::string kS500Old = "S500XXU1AAA1/S500BRX1AAA1/S500XXU1AAA1/S500XXU1AAA1";

}  // namespace brx::velasim::test
