// One executable, one scenario per process: the interpreter can be started only
// once in a process, and each scenario needs its own module and environment.

#include <QCoreApplication>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

QObject *createSetupTest(const QByteArray &scenario);
QObject *createExchangeTest(const QByteArray &scenario);
QObject *createFuzzTest(const QByteArray &scenario);
QObject *createRecordTest(const QByteArray &scenario);

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <scenario> [test options]\n", argv[0]);
        return 2;
    }
    const QByteArray scenario = argv[1];
    std::vector<char *> arguments{argv[0]};
    arguments.insert(arguments.end(), argv + 2, argv + argc);
    int count = int(arguments.size());

    // "appdir" checks how the module folder is found without an application object.
    std::unique_ptr<QCoreApplication> application;
    if (scenario != "appdir")
        application = std::make_unique<QCoreApplication>(count, arguments.data());

    std::unique_ptr<QObject> test(createSetupTest(scenario));
    if (!test)
        test.reset(createExchangeTest(scenario));
    if (!test)
        test.reset(createFuzzTest(scenario));
    if (!test)
        test.reset(createRecordTest(scenario));
    if (!test) {
        std::fprintf(stderr, "unknown scenario %s\n", scenario.constData());
        return 2;
    }
    return QTest::qExec(test.get(), count, arguments.data());
}
