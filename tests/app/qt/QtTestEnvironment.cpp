// Every window test runs inside one QApplication on the offscreen platform,
// so no display is needed, with a locale fixed to English for the grouping
// of digits ("1,000").
#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <memory>

namespace {

class QtTestEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[10] = "app_tests";
    char *argv_[2] = { name_, nullptr };
    std::unique_ptr<QApplication> application_;
};

const auto *const environment = testing::AddGlobalTestEnvironment(new QtTestEnvironment);

} // namespace
