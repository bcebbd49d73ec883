/*
 * Supplies the tray application's install and update windows. InstallWindow is one dialog with
 * headline, information, progress bar, an open-Kite check box and two buttons, whose texts
 * pluginWindowTexts and kiteWindowTexts pick for each flow state. TrayInstallers owns the plugin
 * and Kite install flows and the software check, with nested screen classes that turn each flow's
 * calls into these windows. At most one flow of each kind exists; each is created on demand and
 * released by a posted reset after it reports its end. attach fills in the route and server checks
 * only when wireInto left them empty.
 */
#include "wren/ui/install_windows.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/log.h"
#include "wren/core/wren_delegate.h"
#include "wren/ui/firmware_windows.h"

namespace brx::wren::ui {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// A package or plugin answer as the delegate expects it: the object, or the failure code.
nlohmann::json answerOf(int tag, int okTag, const nlohmann::json& value) {
    // An object under the expected tag passes; a number passes as the failure code; anything else,
    // an object under another tag too, becomes -1. A failed tag with 503 gives 503.
    if (tag == okTag && value.is_object()) return value;
    return value.is_number() ? value : nlohmann::json(-1);
}

}  // namespace

InstallWindow::InstallWindow(const WrenStrings& strings, const std::string& name,
                             const std::string& title, bool newStyle, bool offerOnLeft)
    : strings_(strings) {
    // The new style drops the stay-on-top flag.
    window_ = new QDialog(nullptr, Qt::Window | Qt::WindowTitleHint |
                                       (newStyle ? Qt::WindowFlags() : Qt::WindowStaysOnTopHint));
    window_->setObjectName(qs(name));
    window_->setAccessibleName(qs(name));
    // The new-style window names the step in its title; the old one only the application.
    window_->setWindowTitle(newStyle ? qs(title + " – " + strings.text("WREN_InstallTitle"))
                                     : qs(title));
    if (!newStyle) window_->setStyleSheet("QDialog { background: white; }");
    headline_ = new QLabel(window_);
    headline_->setObjectName("message");
    headline_->setWordWrap(true);
    headline_->setMinimumWidth(380);
    if (newStyle) {
        QFont f = headline_->font();
        f.setPointSizeF(f.pointSizeF() * 1.4);
        f.setBold(true);
        headline_->setFont(f);
    }
    info_ = new QLabel(window_);
    info_->setObjectName("info");
    info_->setWordWrap(true);
    bar_ = new QProgressBar(window_);
    bar_->setObjectName("progress");
    bar_->setAccessibleName("progress");
    bar_->setRange(0, 1000);
    openKite_ = new QCheckBox(window_);
    openKite_->setAccessibleName("openKite");
    openKite_->setText(qs(strings.text("WREN_OpenKite")));
    // The box starts checked, so a shown box sends Kite to be opened unless the user clears it.
    openKite_->setChecked(true);
    left_ = new QPushButton(window_);
    left_->setObjectName("left");
    right_ = new QPushButton(window_);
    right_->setObjectName("right");
    right_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    // With offerOnLeft the right_ button is placed before left_; the names are the buttons' roles,
    // not their places.
    if (offerOnLeft) {
        buttons->addWidget(right_);
        buttons->addWidget(left_);
    } else {
        buttons->addWidget(left_);
        buttons->addWidget(right_);
    }
    auto* layout = new QVBoxLayout(window_);
    if (newStyle) {
        // Headline on top, the bar across the window, buttons below the information.
        layout->addWidget(headline_);
        layout->addWidget(bar_);
        layout->addWidget(info_);
        layout->addWidget(openKite_);
    } else {
        layout->addWidget(headline_);
        layout->addWidget(info_);
        layout->addWidget(bar_);
        layout->addWidget(openKite_);
    }
    layout->addLayout(buttons);
}

InstallWindow::~InstallWindow() {
    delete window_;
}

void InstallWindow::setTexts(const std::string& headline, const std::string& info,
                             const std::string& left, const std::string& right, bool bar,
                             bool checkBox) {
    headlineKey_ = headline;
    // An empty key hides the widget and clears its text; otherwise the key's text is shown and the
    // key becomes the accessible name. One lambda serves labels and buttons alike, since both have
    // setText.
    auto put = [this](auto* w, const std::string& key) {
        w->setVisible(!key.empty());
        w->setText(key.empty() ? QString() : qs(strings_.text(key)));
        w->setAccessibleName(qs(key));
    };
    put(headline_, headline);
    put(info_, info);
    put(left_, left);
    put(right_, right);
    bar_->setVisible(bar);
    openKite_->setVisible(checkBox);
}

// Unlike setTexts, the headline here is formatted with the text's arguments and is always shown.
void InstallWindow::setHeadline(const WrenText& text) {
    headlineKey_ = text.key;
    headline_->setVisible(true);
    headline_->setText(qs(strings_.format(text)));
    headline_->setAccessibleName(qs(text.key));
}

std::string updatePieceName(const WrenStrings& strings, const UpdatePiece& piece) {
    return strings.format(updatePieceKey(piece), {piece.version});
}

void InstallWindow::setProgress(double percent) {
    // The bar counts tenths of a percent: 37.5 gives 375.
    bar_->setValue(static_cast<int>(percent * 10));
}

void InstallWindow::show() {
    placeTopRight(window_);
    window_->show();
    window_->raise();
}

void InstallWindow::hide() {
    window_->hide();
}

bool InstallWindow::openKiteChecked() const {
    // A hidden box counts as unchecked even when its check mark is set.
    return openKite_->isVisible() && openKite_->isChecked();
}

// Each state gets its headline, information, left and right keys, then whether the bar and the
// check box show; any state other than the four named ones gets the completion texts.
InstallTexts pluginWindowTexts(int state, bool newStyle) {
    switch (state) {
        case PluginInstallFlow::kInstallOffer:
            return {"WREN_Install_0", "", "WREN_Install_Now", "WREN_Cancel"};
        case PluginInstallFlow::kUpgradeOffer:
            return {"WREN_Install_0", "", "WREN_Upgrade_Now", "WREN_Cancel"};
        case PluginInstallFlow::kDownloading:
            // The new style already says "installing" while downloading.
            return {newStyle ? "WREN_Installing" : "WREN_Downloading", "", "", "WREN_Cancel", true};
        case PluginInstallFlow::kInstalling:
            return {"WREN_Installing", "", "", "WREN_Cancel", true};
        default:
            return {"WREN_InstallComplete", "", "", "WREN_Close"};
    }
}

InstallTexts kiteWindowTexts(int state, bool newStyle) {
    if (newStyle) {
        switch (state) {
            case KiteInstallFlow::kInstallOffer:
                return {"WREN_Install_0", "", "WREN_Install_Now", "WREN_Cancel"};
            case KiteInstallFlow::kUpgradeOffer:
                return {"WREN_Install_0", "", "WREN_Upgrade_Now", "WREN_Cancel"};
            case KiteInstallFlow::kDownloading:
            case KiteInstallFlow::kInstalling:
                // In the new style downloading and installing share one set of texts with the
                // information line.
                return {"WREN_Installing", "WREN_Info", "", "WREN_Cancel", true};
            default:
                // Only this completion set shows the check box, so openKiteChecked can be true
                // only here.
                return {"WREN_InstallComplete", "WREN_Info_Complete", "", "FINISH", true, true};
        }
    }
    switch (state) {
        case KiteInstallFlow::kInstallOffer:
            return {"WREN_Install_0", "", "WREN_Install_Now", "WREN_Cancel"};
        case KiteInstallFlow::kUpgradeOffer:
            return {"WREN_Install_0", "", "WREN_Upgrade_Now", "WREN_Cancel"};
        case KiteInstallFlow::kDownloading:
            return {"WREN_Downloading", "", "", "WREN_Cancel", true};
        case KiteInstallFlow::kInstalling:
            return {"WREN_Installing", "", "", "WREN_Cancel", true};
        default:
            return {"WREN_InstallComplete", "", "", "WREN_Close"};
    }
}

class TrayInstallers::PluginScreens final : public PluginInstallScreens {
  public:
    PluginScreens(TrayInstallers& owner, bool newStyle) : o_(owner), newStyle_(newStyle) {}
    void setPluginState(int state) override {
        const auto t = pluginWindowTexts(state, newStyle_);
        auto* w = o_.pluginWindow_.get();
        w->setTexts(t.headline, t.info, t.left, t.right, t.bar, t.checkBox);
        // The plugin window is shown and announced only when it first appears; later states just
        // change its texts.
        if (!w->dialog()->isVisible()) {
            w->show();
            o_.announce(w->dialog(), "pluginInstall");
        }
    }
    void setPluginProgress(double percent) override { o_.pluginWindow_->setProgress(percent); }
    void hidePluginWindow() override { o_.pluginWindow_->hide(); }

  private:
    TrayInstallers& o_;
    bool newStyle_;
};

class TrayInstallers::KiteScreens final : public KiteInstallScreens {
  public:
    KiteScreens(TrayInstallers& owner, bool newStyle) : o_(owner), newStyle_(newStyle) {}
    void setKiteState(int state) override {
        const auto t = kiteWindowTexts(state, newStyle_);
        auto* w = o_.kiteWindow_.get();
        w->setTexts(t.headline, t.info, t.left, t.right, t.bar, t.checkBox);
        if (!w->dialog()->isVisible()) w->show();
        // The Kite window is announced on every state, so the hook sees each step.
        o_.announce(w->dialog(), "kiteInstall");
    }
    void setKiteProgress(double percent) override { o_.kiteWindow_->setProgress(percent); }

  private:
    TrayInstallers& o_;
    bool newStyle_;
};

// The software check's progress window and its three questions.
class TrayInstallers::UpdateWindows final : public UpdateScreens {
  public:
    // One old-style window serves every check; its right button is Cancel, and the left is hidden
    // by its empty key.
    explicit UpdateWindows(TrayInstallers& owner)
        : o_(owner), progress_(owner.strings_, "updateProgress", owner.title_, false) {
        progress_.setTexts("WREN_SoftwareDownloading", "", "", "WREN_Cancel", true, false);
        QObject::connect(progress_.right(), &QPushButton::clicked, [this] {
            // Goes to whichever check update_ holds at the time, and does nothing when none runs.
            if (o_.update_) o_.update_->downloadCancel();
        });
    }
    // Every question has its affirmative answer on the right (the default button).
    bool askContinueWithoutNetwork() override {
        return ask("noNetwork", {"WREN_NoInternetConnection", {}}, "WREN_Cancel", "WREN_Continue");
    }
    void showUpdateProgress() override {
        progress_.setProgress(0);
        progress_.show();
        o_.announce(progress_.dialog(), "updateProgress");
    }
    void setUpdatePiece(const UpdatePiece& piece, std::size_t index, std::size_t count) override {
        // The index is zero-based, so the second of three pieces shows "2" and "3" after the
        // piece's name.
        progress_.setHeadline({"WREN_SoftwareDownloadingPiece",
                               {updatePieceName(o_.strings_, piece), std::to_string(index + 1),
                                std::to_string(count)}});
        // The first piece is named before showUpdateProgress, which announces the window itself.
        if (progress_.dialog()->isVisible()) o_.announce(progress_.dialog(), "updateProgress");
    }
    void setUpdateProgress(double percent) override { progress_.setProgress(percent); }
    void hideUpdateProgress() override { progress_.hide(); }
    // An empty left key hides that button, leaving only OK.
    void showUpToDate() override { ask("upToDate", {"WREN_SoftwareUpToDate", {}}, "", "WREN_OK"); }
    void showServerError(int code) override {
        ask("serverError", {"WREN_ServerError", {std::to_string(code)}}, "", "WREN_OK");
    }
    bool askInstallNow(const std::vector<UpdatePiece>& pieces) override {
        std::vector<std::string> names;
        for (const auto& p : pieces) names.push_back(updatePieceName(o_.strings_, p));
        return ask(
            "installNow",
            {"WREN_SoftwareDownloadedPieces", {FirmwareDownController::joinDeviceNames(names)}},
            "WREN_UpgradeLater", "WREN_UpgradeNow");
    }
    void showUpdateThroughPackageManager(const std::vector<std::string>&) override {
        ask("packageManager", {"WREN_SoftwareThroughPackageManager", {}}, "", "WREN_OK");
    }

  private:
    bool ask(const std::string& name, const WrenText& message, const std::string& left,
             const std::string& right) {
        return o_.askWindow(name, message, left, right);
    }

    TrayInstallers& o_;
    InstallWindow progress_;
};

// A modal window; true for the right (default) button, false for the left one or closing.
bool TrayInstallers::askWindow(const std::string& name, const WrenText& message,
                               const std::string& left, const std::string& right) {
    // A fresh window for each question, destroyed when the call returns.
    InstallWindow w(strings_, name, title_, false);
    w.setTexts(message.key, "", left, right, false, false);
    w.setHeadline(message);
    bool rightPressed = false;
    // The left button and a close by the frame both reject, leaving rightPressed false.
    QObject::connect(w.left(), &QPushButton::clicked, w.dialog(), &QDialog::reject);
    QObject::connect(w.right(), &QPushButton::clicked, [&] {
        rightPressed = true;
        w.dialog()->accept();
    });
    w.dialog()->setModal(true);
    placeTopRight(w.dialog());
    // Reported after exec has shown the window, and only while the window still exists.
    if (shown)
        QTimer::singleShot(0, w.dialog(), [this, d = w.dialog(), name] {
            if (shown) shown(d, name);
        });
    w.dialog()->exec();
    return rightPressed;
}

bool TrayInstallers::askInstallPhoneAccess() {
    return askWindow("phoneAccess", {"WREN_PhoneAccessAsk", {}}, "WREN_UpgradeLater",
                     "WREN_PhoneAccessInstall");
}

void TrayInstallers::showPhoneAccessResult(const std::string& key,
                                           const std::vector<std::string>& arguments) {
    askWindow("phoneAccessResult", {key, arguments}, "", "WREN_OK");
}

TrayInstallers::TrayInstallers(MainThread& main, const WrenStrings& strings, std::string title)
    : main_(main), strings_(strings), title_(std::move(title)) {}

void TrayInstallers::wireInto(WrenRuntime::Options& options) {
    options.installers = this;
    options.phoneAccessScreens = this;
    options.queryModel = [this](const std::string& model) { return queryModel(model); };
    options.startSoftwareCheck = [this](bool silent) {
        checkSoftware(silent, [this](const std::vector<std::string>& files,
                                     const std::vector<std::string>& versions, bool s) {
            // The end of a check reaches the runtime only once attach has given one.
            if (runtime_) runtime_->updateKitePackageFinished(files, versions, s);
        });
    };
    terminate_ = options.terminate;
    internetReachable_ = options.internetReachable;
    serverAnswers_ = options.serverAnswers;
}

void TrayInstallers::attach(WrenRuntime& runtime) {
    runtime_ = &runtime;
    env_ = runtime.installEnvironment();
    // Fallbacks built from the runtime's settings, used only when the options brought no check.
    if (!internetReachable_)
        internetReachable_ = makerHostReachable(runtime.settings(), runtime.configuration());
    if (!serverAnswers_)
        serverAnswers_ = serverAnswersWithin(runtime.settings().zuv_downloadapplicationinform_url);
    queryPlugin_ = std::make_unique<InstallPlugin>(env_);
    queryPackage_ = std::make_unique<InstallPackage>(env_);
}

TrayInstallers::~TrayInstallers() {
    shutdown();
}

void TrayInstallers::shutdown() {
    // Resetting update_ first runs UpdateKitePackage's destructor, which cancels the check and
    // waits for its worker.
    update_.reset();
    pluginFlow_.reset();
    kiteFlow_.reset();
    queryPlugin_.reset();
    queryPackage_.reset();
}

void TrayInstallers::checkPluginInfo(const std::string& pluginType, const std::string& localVersion,
                                     const std::string& mode, Answer answer) {
    queryPlugin_->checkPluginInfo(
        [answer](int tag, const std::string&, const nlohmann::json& value) {
            answer(answerOf(tag, InstallPlugin::kVersion, value));
        },
        {{"pluginType", pluginType}, {"localVersion", localVersion}, {"mode", mode}});
}

void TrayInstallers::queryKitePackage(const std::string& localVersion, Answer answer) {
    queryPackage_->checkPackageInfo(
        [answer](int tag, const std::string&, const nlohmann::json& value) {
            answer(answerOf(tag, InstallPackage::kPackageInfo, value));
        },
        {{"packageType", "kite"}, {"localVersion", localVersion}});
}

void TrayInstallers::openPluginWindow(bool newStyle) {
    // A second request while a flow runs is ignored and keeps the open window.
    if (pluginFlow_) return;
    pluginWindow_ =
        std::make_unique<InstallWindow>(strings_, "pluginInstall", title_, newStyle, true);
    pluginScreens_ = std::make_unique<PluginScreens>(*this, newStyle);
    // The left button starts the flow again, the right one cancels it.
    QObject::connect(pluginWindow_->left(), &QPushButton::clicked, [this] {
        if (pluginFlow_) pluginFlow_->start();
    });
    QObject::connect(pluginWindow_->right(), &QPushButton::clicked, [this] {
        if (pluginFlow_) pluginFlow_->cancelPressed();
    });
    pluginFlow_ =
        std::make_unique<PluginInstallFlow>(env_, main_, *pluginScreens_, newStyle, [this] {
            // The run is released once its own call has returned.
            main_.post([this] { pluginFlow_.reset(); });
            if (runtime_) runtime_->delegate().installPluginFinished();
        });
    pluginFlow_->start();
}

void TrayInstallers::openKiteWindow(const std::string& state, bool approval, bool newStyle) {
    if (kiteFlow_) return;
    kiteWindow_ = std::make_unique<InstallWindow>(strings_, "kiteInstall", title_, newStyle, true);
    kiteScreens_ = std::make_unique<KiteScreens>(*this, newStyle);
    KiteInstallFlow::Callbacks c;
    c.installKiteFinished = [this] {
        // The window is hidden at once; the flow is released later so it is not destroyed inside
        // its own callback.
        kiteWindow_->hide();
        main_.post([this] { kiteFlow_.reset(); });
        if (runtime_) runtime_->delegate().installKiteFinished();
    };
    c.openKiteAfterComplete = [this] {
        if (runtime_) runtime_->delegate().openKiteAfterComplete();
    };
    c.terminate = [this] {
        if (terminate_) terminate_();
    };
    QObject::connect(kiteWindow_->left(), &QPushButton::clicked, [this] {
        if (kiteFlow_) kiteFlow_->installPressed();
    });
    QObject::connect(kiteWindow_->right(), &QPushButton::clicked, [this] {
        // The check box's state is read at the moment of the press.
        if (kiteFlow_) kiteFlow_->actionPressed(kiteWindow_->openKiteChecked());
    });
    kiteFlow_ = std::make_unique<KiteInstallFlow>(env_, main_, *kiteScreens_, newStyle,
                                                  state == "UPGRADE", approval, std::move(c));
    kiteFlow_->start();
}

void TrayInstallers::announce(QDialog* window, const std::string& name) {
    if (!shown) return;
    QTimer::singleShot(0, window, [this, window, name] {
        if (shown) shown(window, name);
    });
}

std::optional<ModelFeatures> TrayInstallers::queryModel(const std::string& model) {
    // A fresh installer for each query; the answer is read after the call returns, and if no tag
    // arrived it stays null and the query fails.
    InstallPackage package(env_);
    nlohmann::json answer;
    package.checkModelInfoProc(
        [&](int tag, const std::string&, const nlohmann::json& value) {
            answer = answerOf(tag, InstallPackage::kModelInfo, value);
        },
        {{"model", model}});
    if (!answer.is_object()) {
        logf("model query failed ( %s : %s )", model.c_str(), answer.dump().c_str());
        return std::nullopt;
    }
    ModelFeatures f;
    // value gives an empty string for a missing key.
    f.driver = answer.value("feature_driver_support", "");
    f.wren = answer.value("feature_wren_support", "");
    f.kite = answer.value("feature_kite_support", "");
    f.ksk = answer.value("feature_ksk_support", "");
    f.kskUrl = answer.value("feature_ksk_url", "");
    return f;
}

void TrayInstallers::checkSoftware(bool silent, UpdateKitePackage::Finished finished) {
    // While a check runs, a new request is dropped and its callback is never called.
    if (update_) return;
    // The update windows are made once and kept for later checks.
    if (!updateWindows_) updateWindows_ = std::make_unique<UpdateWindows>(*this);
    UpdateEnvironment env{env_, &main_, updateWindows_.get(), internetReachable_, serverAnswers_};
    update_ = std::make_unique<UpdateKitePackage>(
        env, silent,
        [this, finished = std::move(finished)](const std::vector<std::string>& files,
                                               const std::vector<std::string>& versions, bool s) {
            // The reset is posted because finish can run inside a call of this same
            // UpdateKitePackage.
            main_.post([this] { update_.reset(); });
            finished(files, versions, s);
        });
    // The route check runs here on the main thread, before any worker starts.
    update_->checkSoftwareUpdate();
}

}  // namespace brx::wren::ui
