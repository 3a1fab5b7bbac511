// Gives Qt test executables their QCoreApplication, created before the first
// test and destroyed after the last.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>

namespace {

class QtTestEnvironment : public testing::Environment
{
public:
    void SetUp() override { m_App = std::make_unique<QCoreApplication>(m_Argc, m_Argv); }
    void TearDown() override { m_App.reset(); }

private:
    int m_Argc = 1;
    char m_Name[16] = "vxl_qt_test";
    char* m_Argv[2] = {m_Name, nullptr};
    std::unique_ptr<QCoreApplication> m_App;
};

const testing::Environment* const s_Environment = testing::AddGlobalTestEnvironment(new QtTestEnvironment);

} // namespace
