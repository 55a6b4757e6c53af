#pragma once
// Mains for the QtTest suites.  Each suite runs with HOME, XDG_CONFIG_HOME and
// the other XDG folders pointed at a fresh temporary directory, set before the
// application object exists so that nothing ever reads the real home.

#include <QApplication>
#include <QCoreApplication>
#include <QtTest>

namespace vorntest {

class IsolatedHome
{
public:
    IsolatedHome();
    ~IsolatedHome();

private:
    QByteArray m_root;
};

} // namespace vorntest

#define VORN_TEST_MAIN(TestObject)                                   \
    int main(int argc, char **argv)                                  \
    {                                                                \
        vorntest::IsolatedHome home_;                                \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))          \
            qputenv("QT_QPA_PLATFORM", "offscreen");                 \
        QApplication app(argc, argv);                                \
        TestObject tc;                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                   \
        return QTest::qExec(&tc, argc, argv);                        \
    }

#define VORN_TEST_CORE_MAIN(TestObject)                              \
    int main(int argc, char **argv)                                  \
    {                                                                \
        vorntest::IsolatedHome home_;                                \
        QCoreApplication app(argc, argv);                            \
        TestObject tc;                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                   \
        return QTest::qExec(&tc, argc, argv);                        \
    }
