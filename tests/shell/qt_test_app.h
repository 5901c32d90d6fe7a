#pragma once
// One QApplication for a test program, on the offscreen platform, made
// before the first test and removed after the last.

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

namespace mvx::test {

class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = new QApplication(argc_, argv_);
        // Settings the program keeps for the user go to a scratch folder:
        // a test neither reads the choices of whoever runs it nor leaves
        // its own behind.
        settingsDir_ = std::make_unique<QTemporaryDir>();
        for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, settingsDir_->path());
    }
    void TearDown() override {
        settingsDir_.reset();
        delete app_;
        app_ = nullptr;
    }

private:
    int argc_ = 1;
    char name_[8] = "mvxtest";
    char* argv_[2] = {name_, nullptr};
    QApplication* app_ = nullptr;
    std::unique_ptr<QTemporaryDir> settingsDir_;
};

inline ::testing::Environment* const kQtAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

} // namespace mvx::test
