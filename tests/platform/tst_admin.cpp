// The administrator test and its replaceable probe.
#include "testmain.h"

#include "platform/admin.h"

#include <unistd.h>

// Checks that isProcessElevated() answers through a probe that setAdminProbe() can swap. The
// setter returns the probe it replaces, with null standing for the real test, and passing null
// brings that test back, so the process ends as it began.
class TestAdmin : public QObject
{
    Q_OBJECT
private slots:
    void realAnswerIsTheEffectiveUser()
    {
        QCOMPARE(platform::realAdminProbe(), geteuid() == 0);
        QCOMPARE(platform::isProcessElevated(), geteuid() == 0);
    }

    void probeCanBeReplacedAndRestored()
    {
        const platform::AdminProbe yes = [] { return true; };
        const platform::AdminProbe no = [] { return false; };

        QVERIFY(platform::setAdminProbe(yes) == nullptr);
        QVERIFY(platform::isProcessElevated());
        QVERIFY(platform::setAdminProbe(no) == yes);
        QVERIFY(!platform::isProcessElevated());
        QVERIFY(platform::setAdminProbe(nullptr) == no);
        QCOMPARE(platform::isProcessElevated(), geteuid() == 0);
    }
};

VORN_TEST_CORE_MAIN(TestAdmin)
#include "tst_admin.moc"
