/*
 * Lets the Qt Quick tests drive the real services around a screen. It points the API base URL at a
 * port that refuses connections, a listener that never answers, or a spawned account server
 * process, and it waits on service coroutines through runTask so each call returns with the
 * service settled. The harness owns the helper sockets and the server process, so their ports stay
 * valid for as long as the node lists and base URL refer to them. The constructor registers
 * openUrl as the http and https handler of QDesktopServices, the destructor removes it, and
 * openedUrls_ records every address in between.
 */
#include "qml_test_harness.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>

#include "account/api_client.h"
#include "account/app_config.h"
#include "account/auth_service.h"
#include "account_server_process.h"
#include "core/detached_task.h"
#include "logs/log_service.h"
#include "loopback_listener.h"
#include "nodes/subscription_service.h"
#include "recording_privileged_channel.h"
#include "settings/settings_service.h"
#include "task_runner.h"

using json = nlohmann::json;

namespace {

// An announcement object as the account server sends it, from a map { id, title, content, date, type };
// without "type" it has none.
json noticeOf(const QVariantMap& map) {
    // Missing keys turn into 0 for the id and empty strings for the text fields.
    json notice = {{"id", map.value("id").toLongLong()},
                   {"title", map.value("title").toString().toStdString()},
                   {"content", map.value("content").toString().toStdString()},
                   {"date", map.value("date").toString().toStdString()}};
    // The key is added only when the map has it, so an absent type and an empty type reach the
    // parser differently.
    if (map.contains("type")) notice["type"] = map.value("type").toString().toStdString();
    return notice;
}

}  // namespace

QmlTestHarness::QmlTestHarness(PreferenceStore& prefs, SettingsService& settings, AuthService& auth,
                               SubscriptionService& subscription, LogService& log,
                               RecordingPrivilegedChannel& channel, QObject* parent)
    : QObject(parent),
      prefs_(prefs),
      settings_(settings),
      auth_(auth),
      subscription_(subscription),
      log_(log),
      channel_(channel) {
    // Qt calls the openUrl slot by name for each address the window opens, so nothing reaches a
    // real browser.
    QDesktopServices::setUrlHandler("https", this, "openUrl");
    QDesktopServices::setUrlHandler("http", this, "openUrl");
}

int QmlTestHarness::launchCalls() const {
    return channel_.launchCalls;
}

QmlTestHarness::~QmlTestHarness() {
    // The handlers must go before the object does, or QDesktopServices would call a slot on a
    // destroyed object.
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
}

void QmlTestHarness::setLocale(const QString& code) {
    runTask(settings_.setLocale(code));
}

void QmlTestHarness::useClosedAccountServer() {
    // Replacing the member frees the earlier port; holding it keeps this one reserved until then.
    closed_ = std::make_unique<ClosedPort>();
    AppConfig::setApiBaseUrl(QString("http://127.0.0.1:%1").arg(closed_->port()));
}

void QmlTestHarness::useSilentAccountServer() {
    silent_ = std::make_unique<LoopbackListener>();
    AppConfig::setApiBaseUrl(QString("http://127.0.0.1:%1").arg(silent_->port()));
}

void QmlTestHarness::releaseAccountServer() {
    // Destroying the listener fails a login that is still waiting; the base URL still points at
    // its port.
    silent_.reset();
}

void QmlTestHarness::startAutomaticLogin() {
    // Set first so the automatic login waits instead of reaching any earlier server.
    useSilentAccountServer();
    ApiClient client(prefs_);
    // Stored and awaited before prepareAutomaticLogin, so the login finds the credentials in the
    // shared preference store.
    runTask(client.saveCredentials("auto@tunvexa.example", "stored-password"));
    auth_.prepareAutomaticLogin();
    // Not awaited: the call returns while the login is under way, and detach gets the account
    // category and a "[Test] " prefix.
    detach(auth_.initialize(), lcAccount(), QStringLiteral("[Test] "));
}

bool QmlTestHarness::signIn(int packages, const QVariantList& announcements) {
    json packageList = json::array();
    // Package i gets 100 GiB of traffic and uses 5 GiB × i, so package 3 shows 15 GiB of 100. A
    // count of 0 or less sends an empty list.
    for (int i = 1; i <= packages; ++i)
        packageList.push_back({{"uuid", "uuid-" + std::to_string(i)},
                               {"package", "Package " + std::to_string(i)},
                               {"traffic", 100LL * 1024 * 1024 * 1024},
                               {"usage", 5LL * 1024 * 1024 * 1024 * i},
                               {"nextDueDate", "2030-01-31"}});
    json notices = json::array();
    for (const QVariant& item : announcements) notices.push_back(noticeOf(item.toMap()));
    // Both nodes share this endpoint and differ only in their names.
    json node = {{"server", "127.0.0.1"}, {"server_port", 9}, {"protocol", "trojan"}};
    json tokyo = node, paris = node;
    tokyo["name_en"] = "Tokyo 01";
    tokyo["name_zh"] = "东京 01";
    paris["name_en"] = "Paris 01";
    paris["name_zh"] = "巴黎 01";
    // A single account whose email and password match the login below.
    const json scenario = {{"accounts",
                            {{{"email", "reader@tunvexa.example"},
                              {"password", "pw"},
                              {"response",
                               {{"result", "success"},
                                {"email", "reader@tunvexa.example"},
                                {"package", packageList},
                                {"announcements", notices}}}}}},
                           {"node_document", {{"nodes", {tokyo, paris}}}}};
    // The first call starts the Python process. Later calls only rewrite its scenario, which the
    // running server reads again at the next request.
    if (!server_) {
        server_ = std::make_unique<AccountServerProcess>();
        if (!server_->start(scenario)) return false;
    } else {
        server_->setScenario(scenario);
    }
    // Set only after start, because the origin carries the port the server printed.
    AppConfig::setApiBaseUrl(server_->origin());
    // On a failed login the node list is left as it was.
    if (!runTask(auth_.login("reader@tunvexa.example", "pw"))) return false;
    subscription_.setNodes(auth_.nodes());
    // Selects the first node; the scenario sends Tokyo first.
    subscription_.selectNode(subscription_.nodes().first());
    return true;
}

QList<Announcement> QmlTestHarness::announcements(const QVariantList& maps) const {
    QList<Announcement> read;
    for (const QVariant& item : maps)
        read.append(Announcement::fromJson(nlohmann::ordered_json(noticeOf(item.toMap()))));
    return read;
}

void QmlTestHarness::signOut() {
    runTask(auth_.logout());
}

void QmlTestHarness::setNodes(int count) {
    QList<ServerNode> nodes;
    for (int i = 0; i < count; ++i) {
        ServerNode node;
        node.name = QString("Node %1").arg(i);
        node.nameZh = QString("节点 %1").arg(i);
        node.nameEn = QString("Node %1").arg(i);
        // Flags alternate JP, SG, JP, ... starting at index 0.
        node.flag = i % 2 ? "SG" : "JP";
        node.host = "127.0.0.1";
        node.port = 9;
        node.protocol = ProxyProtocol::trojan;
        node.password = "secret";
        nodes << node;
    }
    subscription_.setNodes(nodes);
    // Nodes start unselected so each test chooses its own.
    subscription_.selectNode(std::nullopt);
}

void QmlTestHarness::setServers(const QVariantList& specs) {
    QList<ServerNode> nodes;
    for (const QVariant& spec : specs) {
        const QVariantMap map = spec.toMap();
        ServerNode node;
        node.name = map.value("name").toString();
        // nameEn always mirrors name; nameZh keeps its default unless the map gives one.
        node.nameEn = node.name;
        if (map.contains("nameZh")) node.nameZh = map.value("nameZh").toString();
        node.flag = map.value("flag").toString();
        node.host = "127.0.0.1";
        // Without a user id the node is one the tunnel core would refuse.
        if (!map.value("unusable").toBool()) node.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
        if (map.contains("shadowsocksMethod")) {
            node.protocol = ProxyProtocol::shadowsocks;
            const QString method = map.value("shadowsocksMethod").toString();
            // An empty method leaves node.method at its default.
            if (!method.isEmpty()) node.method = method;
            node.password = "b831381d-6324-4d53-ad4f-8cda48b30811";
        }
        // silent is checked before reachable; a node with neither gets a port that refuses at
        // once.
        if (map.value("silent").toBool()) {
            // Listeners and closed ports pile up across calls and live until the harness does, so
            // a port stays valid while a node refers to it.
            listeners_.push_back(std::make_unique<LoopbackListener>(0));
            listeners_.back()->fillQueue();
            node.port = listeners_.back()->port();
        } else if (map.value("reachable").toBool()) {
            listeners_.push_back(std::make_unique<LoopbackListener>());
            node.port = listeners_.back()->port();
        } else {
            closedPorts_.push_back(std::make_unique<ClosedPort>());
            node.port = closedPorts_.back()->port();
        }
        nodes.append(node);
    }
    subscription_.setNodes(nodes);
    subscription_.selectNode(std::nullopt);
}

void QmlTestHarness::selectNode(int id) {
    subscription_.selectNodeById(id);
}

void QmlTestHarness::addLog(const QString& message, int level) {
    log_.add(message, LogLevel(level));
}

void QmlTestHarness::addSingboxLine(const QString& line) {
    log_.addSingboxLine(line);
}

void QmlTestHarness::addSingboxLineEsc(const QString& line) {
    // Every "ESC" in the text becomes the 0x1B character; the copy is needed because the argument
    // is const.
    log_.addSingboxLine(QString(line).replace("ESC", QChar(0x1B)));
}

void QmlTestHarness::clearLog() {
    log_.clear();
}

QString QmlTestHarness::clipboardText() const {
    return QGuiApplication::clipboard()->text();
}

void QmlTestHarness::setClipboardText(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}

QString QmlTestHarness::shotsDirectory() const {
    // When the variable is unset the default path is used; mkpath creates parents too, and its
    // result is not checked.
    const QString dir = qEnvironmentVariable("TUNVEXA_SHOTS_DIR", "/tmp/tunvexa-shots");
    QDir().mkpath(dir);
    return dir;
}
