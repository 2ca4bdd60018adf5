// Reveal and the properties window over a private message bus started for the test, with a
// stand-in file manager on it that records the calls; without one, reveal opens the folder
// and a properties request reports that nobody answered.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include "orvane/app/panel/desktop_bridge.hpp"
#include "support/eventually.hpp"
#include "support/private_bus.hpp"

namespace orvane::app::panel {
namespace {

using test_support::eventually;

// Answers every call on its path and keeps the method and the URIs.
class FakeFileManager final : public QDBusVirtualObject {
  public:
    explicit FakeFileManager(QDBusConnection bus) : bus_(std::move(bus)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        calls << message.member() + QStringLiteral(" ") +
                     message.arguments().value(0).toStringList().join(QStringLiteral(","));
        bus_.send(message.createReply());
        return true;
    }
    QStringList calls;

  private:
    QDBusConnection bus_;
};

class DesktopBridge : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(bus_.start()); }
    QDBusConnection connect(const char* name) { return bus_.connect(name); }

    test_support::PrivateBus bus_;
    std::shared_ptr<platform::RecordingOpener> opener_ =
        std::make_shared<platform::RecordingOpener>();
};

TEST_F(DesktopBridge, RevealAndPropertiesReachTheFileManager) {
    QDBusConnection service = connect("orvane-fake");
    ASSERT_TRUE(service.isConnected());
    FakeFileManager fake(service);
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    auto desktop = desktop_bridge(connect("orvane-client"), opener_);
    desktop->reveal("/tmp/some dir/a%b.txt");
    bool unanswered = false;
    desktop->show_properties("/tmp/x.txt", [&] { unanswered = true; });
    ASSERT_TRUE(eventually([&] { return fake.calls.size() == 2; })) << fake.calls.size();
    EXPECT_EQ(fake.calls[0], QStringLiteral("ShowItems file:///tmp/some%20dir/a%25b.txt"));
    EXPECT_EQ(fake.calls[1], QStringLiteral("ShowItemProperties file:///tmp/x.txt"));
    EXPECT_TRUE(opener_->opened.empty());
    EXPECT_FALSE(unanswered);
}

// The calls do not wait for the bus: what happens without a file manager comes later.
TEST_F(DesktopBridge, WithoutAFileManagerRevealOpensTheFolderAndPropertiesReportIt) {
    auto desktop = desktop_bridge(connect("orvane-client"), opener_);
    desktop->reveal("/tmp/folder/a.txt");
    int unanswered = 0;
    desktop->show_properties("/tmp/folder/a.txt", [&] { ++unanswered; });
    EXPECT_EQ(unanswered, 0);
    ASSERT_TRUE(eventually([&] { return !opener_->opened.empty() && unanswered == 1; }))
        << unanswered;
    EXPECT_EQ(opener_->opened, std::vector<std::filesystem::path>{"/tmp/folder"});
}

}  // namespace
}  // namespace orvane::app::panel
