#include <QByteArray>
#include <QRegularExpression>
#include <QResource>
#include <QString>
#include <QStringDecoder>
#include <QTest>

class TestPageBundle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void page_data();
    void page();
};

void TestPageBundle::initTestCase()
{
    QVERIFY2(QResource::registerResource(QStringLiteral(QUORVANE_BUNDLE_PATH)),
             "cannot register " QUORVANE_BUNDLE_PATH);
}

void TestPageBundle::cleanupTestCase()
{
    QResource::unregisterResource(QStringLiteral(QUORVANE_BUNDLE_PATH));
}

void TestPageBundle::page_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");

    // Written out here rather than read from the pages, so a page filed under
    // the wrong key fails.
    const struct
    {
        const char *key;
        const char *name;
    } table[] = {
        {"ls", "李斯"},    {"lyb", "李阳冰"}, {"dsr", "邓石如"}, {"wcs", "吴昌硕"},
        {"cy", "蔡邕"},    {"zf", "郑簠"},    {"jn", "金农"},    {"ybs", "伊秉绶"},
        {"oyx", "欧阳询"}, {"yzq", "颜真卿"}, {"lgq", "柳公权"}, {"zmf", "赵孟頫"},
        {"wxz", "王羲之"}, {"ss", "苏轼"},    {"htj", "黄庭坚"}, {"mf", "米芾"},
        {"zx", "张旭"},    {"hs", "怀素"},    {"sgt", "孙过庭"}, {"wd", "王铎"},
    };
    for (const auto &row : table)
        QTest::newRow(row.key) << QString::fromLatin1(row.key) << QString::fromUtf8(row.name);
}

void TestPageBundle::page()
{
    QFETCH(QString, key);
    QFETCH(QString, name);

    const QResource resource(QStringLiteral(":/static/%1.html").arg(key));
    QVERIFY2(resource.isValid(), "page missing from the bundle");
    // The window takes the stored bytes as they are, without decompressing.
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    QVERIFY(resource.size() > 0);

    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), resource.size());
    // The window reads up to the first zero byte, so one would cut the page short.
    QCOMPARE(bytes.indexOf('\0'), qsizetype(-1));

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    QVERIFY2(!decoder.hasError(), "page is not valid UTF-8");

    static const QRegularExpression titleExpr(QStringLiteral("<title>(.*)</title>"),
                                              QRegularExpression::CaseInsensitiveOption |
                                                  QRegularExpression::InvertedGreedinessOption |
                                                  QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch title = titleExpr.match(text);
    QVERIFY2(title.hasMatch(), "page has no title");
    QCOMPARE(title.captured(1).trimmed(), name);

    // A link or an outside picture would take the browser away from the
    // window's own document, or show nothing.
    QVERIFY2(!text.contains(QLatin1String("href"), Qt::CaseInsensitive), "page has a link");
    QVERIFY2(!text.contains(QLatin1String("<img"), Qt::CaseInsensitive), "page has a picture");
    QVERIFY2(!text.contains(QLatin1String("<script"), Qt::CaseInsensitive), "page has a script");
}

QTEST_APPLESS_MAIN(TestPageBundle)

#include "tst_pagebundle.moc"
