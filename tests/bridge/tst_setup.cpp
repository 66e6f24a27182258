/*
 * Checks how constructing a CalligraphyProcessor starts Python, loads NumPy and finds the module's
 * function, and which error each failing step reports. The classes cover single failures, repair
 * within one process, the system interpreter under a fake virtualenv, a failed start and the
 * module search order. Much of this state belongs to the process: environment variables must be
 * set before the first construction, and after the last processor is destroyed no new one can
 * start. createSetupTest therefore picks a single class for a scenario.
 */
#include "bridgetest.h"

#pragma push_macro("slots")
#undef slots
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#pragma pop_macro("slots")

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// These texts are compared in full, not as fragments, so a changed message in the processor needs
// the same change here.
const QString initFailed = QStringLiteral("failed to initialize python environment");
const QString numpyFailed = QStringLiteral("failed to import numpy from python");
const QString moduleFailed = QStringLiteral("failed to load calligraphy_process module");
const QString functionMissing =
    QStringLiteral("calligraphy_process module has no find_calligraphers function");
const QString functionNotCallable =
    QStringLiteral("find_calligraphers in calligraphy_process module is not callable");

// Creates the parent folders first; if that fails, opening the file fails too and the result is
// false. An existing file is replaced.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// Needs a running interpreter and a calling thread that holds the GIL. PySys_GetObject returns a
// borrowed reference, so nothing is released here, and QString copies the text. An entry that is
// absent or not a string gives a null QString.
QString pythonString(const char *name)
{
    PyObject *value = PySys_GetObject(name);
    return value && PyUnicode_Check(value) ? QString::fromUtf8(PyUnicode_AsUTF8(value)) : QString();
}

} // namespace

// Each failing module sits in its own fixture folder; the scenario names it.
class SetupFailureTest : public QObject
{
    Q_OBJECT
public:
    explicit SetupFailureTest(const QByteArray &scenario) : scenario(scenario) {}

private slots:
    void failsWithItsMessageOnEveryAttempt()
    {
        const QHash<QByteArray, QString> expected{{"missing", moduleFailed},
                                                  {"importraise", moduleFailed},
                                                  {"nofunction", functionMissing},
                                                  {"notcallable", functionNotCallable},
                                                  {"nonumpy", numpyFailed}};
        QVERIFY(expected.contains(scenario));
        // The second attempt runs in the same process and must fail the same way,
        // not crash on a half-torn-down interpreter.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            StderrCapture capture;
            // Only the construction runs under the capture, so the text examined below comes from
            // that attempt alone.
            const QString message = constructionError();
            const QString printed = capture.finish();
            QCOMPARE(message, expected.value(scenario));
            if (scenario == "nonumpy") {
                // NumPy's own import routine reports what went wrong.
                QVERIFY2(printed.contains("numpy is broken in this installation"),
                         qPrintable(printed));
            } else {
                // For the other failures the exception is the only report; a Python traceback on
                // stderr would fail the test.
                QVERIFY2(printed.isEmpty(), qPrintable(printed));
            }
        }
    }

private:
    QByteArray scenario;
};

// One process: the user fixes the installation step by step and tries again each
// time, without restarting the application.
class RetryTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        // In front of what the test run put there, which keeps installed copies out.
        const QByteArray inherited = qgetenv("PYTHONPATH");
        // Python reads PYTHONPATH when it starts, so this must precede the first processor. The
        // colon is added only when something follows, which avoids an empty entry in the path.
        qputenv("PYTHONPATH", QFile::encodeName(folder.path()) +
                                  (inherited.isEmpty() ? QByteArray() : ":" + inherited));
    }

    void succeedsOnceTheInstallationIsFixed_data()
    {
        QTest::addColumn<QByteArray>("fakeNumpy");
        QTest::addColumn<QByteArray>("module");
        QTest::addColumn<QString>("expectedError");

        // The rows run in this order and each gets one step further. An empty fakeNumpy means no
        // fake package, so the real NumPy is found; an empty module means no module file. This row
        // lacks the module as well, yet expects the NumPy message, so NumPy has to be imported
        // first.
        QTest::newRow("numpy broken")
            << QByteArray("raise ImportError('not yet')") << QByteArray() << numpyFailed;
        QTest::newRow("module missing") << QByteArray() << QByteArray() << moduleFailed;
        QTest::newRow("module raises")
            << QByteArray() << QByteArray("raise RuntimeError('not yet')") << moduleFailed;
        QTest::newRow("syntax error")
            << QByteArray() << QByteArray("def find_calligraphers(:\n") << moduleFailed;
        QTest::newRow("function missing")
            << QByteArray() << QByteArray("x = 1\n") << functionMissing;
        QTest::newRow("not callable")
            << QByteArray() << QByteArray("find_calligraphers = 'soon'\n") << functionNotCallable;
        // Must stay last, because it leaves behind the processor that the next slot uses. The
        // slice has 2 rows and 3 columns, hence the QSize(3, 2) expected below.
        QTest::newRow("working") << QByteArray()
                                 << QByteArray("def find_calligraphers(image):\n"
                                               "    return image[:2, :3].copy(), [19, 0]\n")
                                 << QString();
    }

    void succeedsOnceTheInstallationIsFixed()
    {
        QFETCH(QByteArray, fakeNumpy);
        QFETCH(QByteArray, module);
        QFETCH(QString, expectedError);

        const QString numpyPackage = folder.filePath(QStringLiteral("numpy"));
        const QString modulePath = folder.filePath(QStringLiteral("calligraphy_process.py"));
        // Removes what the previous row left, so a row sees only its own files.
        QDir(numpyPackage).removeRecursively();
        QFile::remove(modulePath);
        if (!fakeNumpy.isEmpty())
            QVERIFY(writeFile(numpyPackage + QStringLiteral("/__init__.py"), fakeNumpy));
        if (!module.isEmpty())
            QVERIFY(writeFile(modulePath, module));

        StderrCapture capture;
        // When the constructor throws, the assignment never happens and processor stays null,
        // ready for the next row.
        const QString error =
            errorOf([this] { processor = std::make_unique<CalligraphyProcessor>(); });
        capture.finish();
        QCOMPARE(error, expectedError);
        // A failing row ends here, as there is no processor to call.
        if (!expectedError.isEmpty())
            return;

        QImage output;
        QList<int> ids;
        processor->process(commandPicture("any"), output, ids);
        QCOMPARE(output.size(), QSize(3, 2));
        QCOMPARE(ids, QList<int>({19, 0}));
    }

    void twoProcessorsShareTheInterpreter()
    {
        // Depends on the "working" row above having succeeded.
        QVERIFY(processor);
        auto second = std::make_unique<CalligraphyProcessor>();
        // Destroys the older of the two; the interpreter must survive as long as the second
        // exists. That one goes at the end of this function, which brings about the state the next
        // slot needs.
        processor.reset();
        QImage output;
        QList<int> ids;
        second->process(commandPicture("any"), output, ids);
        QCOMPARE(ids, QList<int>({19, 0}));
    }

    // The last processor finalized the interpreter; NumPy cannot come back in this
    // process, so a new one must fail cleanly instead of crashing.
    void noRestartAfterTeardown()
    {
        // The error is the one for a failed start, not the NumPy one, and asking again must not
        // change it.
        QCOMPARE(constructionError(), initFailed);
        QCOMPARE(constructionError(), initFailed);
    }

private:
    QTemporaryDir folder;
    std::unique_ptr<CalligraphyProcessor> processor;
};

// How the interpreter is started: the system installation whatever PATH says, no
// signal handlers of Python's own.
class EnvironmentTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(fakeEnvironment.isValid());
        // An activated virtualenv without NumPy, first on PATH.
        const QString bin = fakeEnvironment.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        // With pyvenv.cfg in the folder above, a Python that takes its location from this link
        // regards itself as a virtualenv. It would then not see the system's NumPy.
        QVERIFY(QFile::link(QStringLiteral("/usr/bin/python3"), bin + QStringLiteral("/python3")));
        QVERIFY(QFile::link(QStringLiteral("/usr/bin/python3"), bin + QStringLiteral("/python")));
        QVERIFY(writeFile(fakeEnvironment.filePath(QStringLiteral("pyvenv.cfg")),
                          "home = /usr/bin\ninclude-system-site-packages = false\n"));
        // PATH and VIRTUAL_ENV have to be in place before the processor is constructed below,
        // since they are meant to mislead the starting interpreter.
        qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
        qputenv("VIRTUAL_ENV", QFile::encodeName(fakeEnvironment.path()));

        // A null new action makes sigaction only report the current one. Both are read before
        // Python starts, because a normal start installs a SIGINT handler and ignores SIGPIPE.
        sigaction(SIGINT, nullptr, &interruptBefore);
        sigaction(SIGPIPE, nullptr, &pipeBefore);
        processor = std::make_unique<CalligraphyProcessor>();
    }

    void usesTheSystemInterpreter()
    {
        QCOMPARE(pythonString("executable"), QStringLiteral(QUORVANE_PYTHON_EXECUTABLE));
        // The two prefixes differ inside a virtualenv, so equality shows that the fake one was not
        // adopted.
        QCOMPARE(pythonString("prefix"), pythonString("base_prefix"));
        QImage output;
        QList<int> ids;
        // A full call shows that NumPy and the module were loaded too, not just that the paths
        // look right.
        processor->process(commandPicture("ids:1,2"), output, ids);
        QCOMPARE(ids, QList<int>({1, 2}));
    }

    void leavesSignalHandlingAlone()
    {
        struct sigaction interrupt = {};
        struct sigaction pipe = {};
        sigaction(SIGINT, nullptr, &interrupt);
        sigaction(SIGPIPE, nullptr, &pipe);
        QVERIFY(interrupt.sa_handler == interruptBefore.sa_handler);
        QVERIFY(pipe.sa_handler == pipeBefore.sa_handler);
    }

    void cleanupTestCase() { processor.reset(); }

private:
    QTemporaryDir fakeEnvironment;
    struct sigaction interruptBefore = {};
    struct sigaction pipeBefore = {};
    std::unique_ptr<CalligraphyProcessor> processor;
};

// An interpreter that cannot start (here: a home without a standard library) is a
// reported failure, not an aborted process.
class StartFailureTest : public QObject
{
    Q_OBJECT
private slots:
    void reportsInsteadOfAborting()
    {
        // Keeps what Python prints about the failed start out of the test output; the text itself
        // is not checked.
        StderrCapture capture;
        QCOMPARE(constructionError(), initFailed);
        QCOMPARE(constructionError(), initFailed);
    }
};

// The package folder beside the executable is searched after PYTHONPATH.
class AppDirTest : public QObject
{
    Q_OBJECT
private slots:
    void findsTheModuleOfTheRightFolder()
    {
        // The module found answers with a number that tells its folder apart. An unset variable
        // reads as 0, which is refused, so a run without an expectation cannot pass.
        const int expected = qEnvironmentVariableIntValue("BRIDGE_EXPECTED_ORIGIN");
        QVERIFY(expected != 0);
        CalligraphyProcessor processor;
        QImage output;
        QList<int> ids;
        processor.process(commandPicture("any"), output, ids);
        QCOMPARE(ids, QList<int>({expected}));
    }
};

// The five failure scenarios share one class, which needs the name to look up its message. The two
// appdir scenarios run the same test and differ only in what the process was given. Unknown names
// return null.
QObject *createSetupTest(const QByteArray &scenario)
{
    if (scenario == "missing" || scenario == "importraise" || scenario == "nofunction" ||
        scenario == "notcallable" || scenario == "nonumpy")
        return new SetupFailureTest(scenario);
    if (scenario == "retry")
        return new RetryTest;
    if (scenario == "environment")
        return new EnvironmentTest;
    if (scenario == "startfailure")
        return new StartFailureTest;
    if (scenario == "appdir" || scenario == "appdir-app")
        return new AppDirTest;
    return nullptr;
}

#include "tst_setup.moc"
