// F9 on the neighbourhood field, part by part, for municipalities of 853,
// 5,570 and 50,000 neighbourhoods in a SQLite database built for the run,
// beside the floor measured in the same run: the same statement stepped
// through the SQLite C API into C strings.
#include "f9path.h"

#include "dataservice/queryfunctions.h"
#include "dataservice/rdmendentrega.h"
#include "hux00002/hux00002.h"
#include "hux00002/lookupdialog.h"
#include "platform/clientdataset.h"
#include "platform/packet.h"
#include "shell/frmendentrega.h"
#include "support/formfixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// One municipality to build and time: how many neighbourhoods it gets, and the code that both its
// inserts and the later lookups use to pick them out.
struct Size {
    int rows;
    const char *cdMunicipio;
};
// The codes must differ from one another, because the code alone separates one size's rows from
// another's; 50,000 rows go under "5000". The total printed by runF9Path and the goals at its end
// repeat these row counts as literals, so a changed size has to be changed there too.
constexpr Size kSizes[] = {{853, "0853"}, {5570, "5570"}, {50000, "5000"}};

// Neighbourhood names: the country's municipality names behind common
// prefixes, so the list has accents, repeats and realistic lengths.
QStringList baseNames()
{
    // Reads from the second line on, taking the first as a header. section(',', 2) keeps
    // everything from the third field to the end of the line, so "x,y,Itaúna" gives "Itaúna" and a
    // name containing a comma stays whole.
    QStringList names;
    QFile f(QStringLiteral(ZEB_MUNICIPALITIES));
    if (f.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
        for (qsizetype i = 1; i < lines.size(); ++i)
            names << lines[i].section(u',', 2).trimmed();
    }
    // An unreadable or empty list falls back to five names. The result is thus never empty, which
    // buildDatabase needs because it divides by its size.
    if (names.isEmpty())
        names = {QStringLiteral("São João"), QStringLiteral("Conceição"), QStringLiteral("Itaúna"),
                 QStringLiteral("Uberlândia"), QStringLiteral("Pará de Minas")};
    return names;
}

// Runs one or several statements separated by semicolons. SQLite allocates the error text, so it
// is released with sqlite3_free once printed.
bool exec(sqlite3 *db, const QByteArray &sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &err) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    sqlite3_free(err);
    return false;
}

// Creates the schema, then one country, one state and a municipality per entry of kSizes with its
// neighbourhoods. The first failure turns ok false, which skips the remaining work but still
// reaches the finalize and close at the end.
bool buildDatabase(const QString &path)
{
    QFile schema(QStringLiteral(ZEB_SCHEMA_SQLITE));
    if (!schema.open(QIODevice::ReadOnly))
        return false;
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    // One transaction spans all the inserts; without it each of the 56,423 neighbourhood rows
    // would be committed on its own.
    bool ok = exec(db, schema.readAll()) && exec(db, "BEGIN")
              && exec(db, "INSERT INTO PAIS VALUES ('0055', 'Brasil');"
                          "INSERT INTO ESTADO VALUES ('0055', 'MG', 'Minas Gerais')");
    const QStringList names = baseNames();
    static const char *const kPrefixes[] = {"", "Jardim ", "Vila ", "Parque ", "Conjunto ", "Residencial ",
                                            "Alto do ", "Nova ", "Recanto ", "Chácara "};
    sqlite3_stmt *st = nullptr;
    // Prepared once and reused for every row. If an earlier step failed, st stays null, which
    // sqlite3_finalize accepts.
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO BAIRRO VALUES ('0055', 'MG', ?, ?, ?, ?, ?)", -1, &st, nullptr)
                   == SQLITE_OK;
    for (const Size &s : kSizes) {
        if (!ok)
            break;
        ok = exec(db, QStringLiteral("INSERT INTO MUNICIPIO VALUES ('0055', 'MG', '%1', 'Cidade de %2 bairros')")
                          .arg(QLatin1String(s.cdMunicipio))
                          .arg(s.rows)
                          .toUtf8());
        for (int i = 0; ok && i < s.rows; ++i) {
            // Codes are numbered from 1 within each municipality and padded to six digits: i = 0
            // gives "000001", i = 49999 gives "050000".
            const QByteArray code = QByteArray::number(i + 1).rightJustified(6, '0');
            // The whole name list is used under one prefix before moving to the next. With the
            // five fallback names, i = 0 gives "São João", i = 5 gives "Jardim São João", and i =
            // 50 has gone through all ten prefixes and gives "São João" again, under another code.
            // The name is cut to 50 characters before it is encoded.
            const QByteArray name = (QString::fromUtf8(kPrefixes[(i / names.size()) % std::size(kPrefixes)])
                                     + names[i % names.size()])
                                        .left(50)
                                        .toUtf8();
            // A statement that has been stepped must be reset before it takes new values.
            sqlite3_reset(st);
            sqlite3_bind_text(st, 1, s.cdMunicipio, -1, SQLITE_STATIC);
            // Code and name are locals of this pass while the statement keeps its bindings until
            // the next one, so SQLite is told to copy them. The literals bound as SQLITE_STATIC
            // outlive the statement and need no copy.
            sqlite3_bind_text(st, 2, code.constData(), int(code.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            // Cycles through 20 values, from 3.0 at i = 0 to 12.5 at i = 19, then starts again.
            sqlite3_bind_double(st, 4, 3.0 + (i % 20) * 0.5);
            sqlite3_bind_text(st, 5, "0030", -1, SQLITE_STATIC);
            ok = sqlite3_step(st) == SQLITE_DONE;
        }
    }
    // The statement is finalized before the close, since sqlite3_close refuses a connection that
    // still has one open.
    sqlite3_finalize(st);
    ok = ok && exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

// The module's statement and arguments through the C API. intoQt false (the
// floor): every text copied as a C string into one buffer; true: every
// column of every row into Qt values.
int bareQuery(const QString &path, const char *cdMunicipio, bool intoQt)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    // The text is taken from the data module itself, so the floor follows any change to the
    // statement the screen runs.
    const QByteArray sql = rdmEndEntrega->adqBairro.sql().toUtf8();
    sqlite3_stmt *st = nullptr;
    int rows = -1;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr) == SQLITE_OK) {
        auto bind = [&](const char *name, const char *value) {
            sqlite3_bind_text(st, sqlite3_bind_parameter_index(st, name), value, -1, SQLITE_STATIC);
        };
        bind(":P_CDBAIRRO", "");
        bind(":P_CDMUNICIPIO", cdMunicipio);
        bind(":P_SGESTADO", "MG");
        bind(":P_CDPAIS", "0055");
        bind(":P_TODOS", "T");
        QList<QVariantList> out;
        std::vector<char> text;
        std::vector<double> fees;
        int stepped = 0;
        while (!intoQt && sqlite3_step(st) == SQLITE_ROW) {
            // Columns 0, 1 and 3 are read as text and column 2 as a number, in both loops.
            // sqlite3_column_bytes leaves out the terminating zero, so the + 1 copies it along and
            // each text in the buffer ends as a C string.
            for (int c : {0, 1, 3}) {
                const char *t = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
                text.insert(text.end(), t, t + sqlite3_column_bytes(st, c) + 1);
            }
            fees.push_back(sqlite3_column_double(st, 2));
            ++stepped;
        }
        while (intoQt && sqlite3_step(st) == SQLITE_ROW) {
            QVariantList row;
            row.reserve(4);
            for (int c : {0, 1, 3})
                row.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, c)),
                                             sqlite3_column_bytes(st, c)));
            row.append(sqlite3_column_double(st, 2));
            out.append(std::move(row));
        }
        rows = intoQt ? int(out.size()) : stepped;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// Resident memory, 0 where /proc is missing.
long long residentKiB()
{
    // The second field of statm is the resident size in pages; the factor 4 turns pages of 4 KiB
    // into KiB, so 1,000 pages give 4,000.
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * 4 : 0;
}

using Clock = QElapsedTimer;
double ms(const Clock &c) { return double(c.nsecsElapsed()) / 1e6; }

// Closes the lookup dialog once its list has been painted, noting the time.
class PaintedCloser : public QObject {
public:
    // The filter sits on the application because the dialog does not exist yet when the key is
    // pressed. The clock is held by reference and must outlive this object.
    explicit PaintedCloser(const Clock &clock) : m_clock(clock) { qApp->installEventFilter(this); }
    ~PaintedCloser() override { qApp->removeEventFilter(this); }
    // Stays at -1 if no paint of the list was seen.
    double paintedMs = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A table view paints on its viewport, a child widget, so the match is on the parent's
        // name. m_seen lets only the first such paint count.
        if (event->type() == QEvent::Paint && !m_seen && watched->parent()
            && watched->parent()->objectName() == QLatin1String("grdPesquisa")) {
            m_seen = true;
            // Timed once the paint has ended, from the event loop.
            QTimer::singleShot(0, this, [this] {
                // Read before the dialog is told to close, so closing is not part of the figure.
                paintedMs = ms(m_clock);
                if (QWidget *dialog = hux00002::activeLookupDialog())
                    static_cast<QDialog *>(dialog)->reject();
            });
        }
        // Every event goes on to its receiver; returning true for the paint would keep the list
        // from being drawn.
        return false;
    }

private:
    const Clock &m_clock;
    bool m_seen = false;
};

// The timed parts are functions of their own, so a profiler can be told to
// count one alone (valgrind --toggle-collect='*pressF9*').
[[gnu::noinline]] double pressF9(TfrmEndEntrega &form)
{
    // The screen the operator presses F9 on is the active window (offscreen,
    // a closed dialog gives the activation back to no window).
    QApplication::setActiveWindow(&form);
    form.selectField(15);
    Clock clock;
    // The filter is in place before the clock starts, so neither it nor the field selection is
    // timed. The result is read straight after the two key events, so the dialog has to be painted
    // and closed while they are being handled.
    PaintedCloser closer(clock);
    clock.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F9, Qt::NoModifier);
    QApplication::sendEvent(&form, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_F9, Qt::NoModifier);
    QApplication::sendEvent(&form, &release);
    return closer.paintedMs;
}

// Until the widget's next paint has ended.
bool waitPainted(QWidget *w)
{
    // The filter sees the paint before the widget handles it, but the flag is tested only after
    // processEvents returns, when the painting is over. The spin limit ends the wait with false if
    // no paint arrives.
    struct Watch : QObject {
        bool painted = false;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                painted = true;
            return false;
        }
    } watch;
    w->installEventFilter(&watch);
    for (int spins = 0; !watch.painted && spins < 100000; ++spins)
        QCoreApplication::processEvents();
    w->removeEventFilter(&watch);
    return watch.painted;
}

// The samples of one table column. The median sorts a copy and takes the upper middle for an even
// count, so 1, 2, 3, 4 gives 3; with no samples it is 0.
struct Figures {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    double median() const
    {
        if (v.empty())
            return 0;
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
    double min() const { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
    double max() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

QString cell(const Figures &f) { return QStringLiteral("%1").arg(f.median(), 0, 'f', 2); }

// One search text set in the open dialog, until the list is painted again.
[[gnu::noinline]] double typeUntilPainted(hux00002::LookupDialog &dlg, const char *text)
{
    Clock c;
    c.start();
    dlg.searchLine()->setText(QLatin1String(text));
    waitPainted(dlg.grid()->viewport());
    return ms(c);
}

} // namespace

int runF9Path(int repetitions, int onlyRows)
{
    // Declared before the fixture and so destroyed after it: the folder with the database goes
    // once the form is gone.
    QTemporaryDir work;
    const QString dbPath = work.filePath(QStringLiteral("bairros.db"));
    Clock build;
    build.start();
    if (!buildDatabase(dbPath)) {
        std::fprintf(stderr, "cannot build the benchmark database\n");
        return 1;
    }
    std::printf("F9 on the neighbourhood field (database of %d neighbourhoods built in %.0f ms)\n",
                853 + 5570 + 50000, ms(build));

    FormFixture fixture;
    // Written and closed before the form is opened, so the new connection string is on disk by
    // then.
    QFile ini(QDir(fixture.hostDir()).filePath(QStringLiteral("zebhost.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[Database]\nConnectionString=" + dbPath.toUtf8() + "\n");
    ini.close();
    // A host connected elsewhere before (another benchmark) starts over here.
    if (rdmEndEntrega)
        rdmEndEntrega->adcEndEntrega.setConnected(false);
    TfrmEndEntrega &form = fixture.open(FormFixture::params());
    form.edtCodPais->setCaption(QStringLiteral("0055"));
    form.edtEstado->setCaption(QStringLiteral("MG"));

    std::printf("median of %d runs in ms (a machine shared with other work: repeat for stable figures).\n"
                "floor: the same statement through the SQLite C API into C strings; qt-values: the same into\n"
                "Qt values; getBairro: query and packet; load: packet into cdsBairro; dialog: built until\n"
                "painted; F9: key to list painted, F9/floor its ratio; F9-1st/10th: ten presses in a row;\n"
                "1st-char: the first typed letter until repainted; char: a second letter, then erasing;\n"
                "rss1/rss10: resident memory (KiB) the 1st press and the ten presses left, rss10/1 their ratio\n",
                repetitions);
    std::printf("%7s %7s %9s %9s %7s %7s %7s %8s %7s %7s %8s %6s %7s %7s %7s\n", "rows", "floor", "qt-values",
                "getBairro", "load", "dialog", "F9", "F9/floor", "F9-1st", "F9-10th", "1st-char", "char", "rss1",
                "rss10", "rss10/1");
    for (const Size &s : kSizes) {
        if (onlyRows > 0 && s.rows != onlyRows)
            continue;
        form.edtCodMuni->setCaption(QLatin1String(s.cdMunicipio));
        Figures floor, bare, call, load, dialog, f9, firstChar, typed;
        std::vector<double> presses;
        // Ten presses in a row first: the tenth must cost what the first did,
        // and leave no more memory behind than the first did.
        form.cdsBairro->close();
        // Taken after the dataset is closed and before the first press. For example, 100,000 KiB
        // here, 108,000 after one press and 110,000 after ten give rss1 = 8,000, rss10 = 10,000
        // and a ratio of 1.25.
        const long long rssBefore = residentKiB();
        long long rssAfterFirst = 0;
        for (int i = 0; i < 10; ++i) {
            presses.push_back(pressF9(form));
            if (i == 0)
                rssAfterFirst = residentKiB();
        }
        const long long rss1 = rssAfterFirst - rssBefore;
        const long long rss10 = residentKiB() - rssBefore;
        // Every pass measures all the parts in turn, so a slow spell of the machine is spread over
        // them instead of falling on one.
        for (int r = 0; r < repetitions; ++r) {
            Clock c;
            for (bool intoQt : {false, true}) {
                c.start();
                const int n = bareQuery(dbPath, s.cdMunicipio, intoQt);
                (intoQt ? bare : floor).add(ms(c));
                // A wrong count would make the floor a time for different work, so the run stops
                // here.
                if (n != s.rows) {
                    std::fprintf(stderr, "bare query: %d rows, expected %d\n", n, s.rows);
                    return 1;
                }
            }

            QVariant packet;
            c.start();
            getBairro(QString(), QLatin1String(s.cdMunicipio), QStringLiteral("MG"), QStringLiteral("0055"),
                      QStringLiteral("T"), packet);
            call.add(ms(c));
            // Checked after the time is taken. A result that is not a packet is printed as text
            // and ends the run.
            if (!platform::isPacket(packet)) {
                std::fprintf(stderr, "getBairro: %s\n", qPrintable(packet.toString()));
                return 1;
            }

            c.start();
            form.cdsBairro->setData(packet);
            form.cdsBairro->first();
            load.add(ms(c));

            c.start();
            {
                hux00002::LookupDialog dlg(*form.cdsBairro, false, hux00002::LookupColours::fromSettings(0, 0, 0, 0),
                                           &form);
                dlg.show();
                waitPainted(dlg.grid()->viewport());
                dialog.add(ms(c));
                // Handles what the first showing left pending, so it is not charged to the first
                // letter. Of the three texts that follow, only "J" goes to firstChar; "JA" and the
                // empty text both go to typed, which therefore gets two samples per repetition.
                QCoreApplication::processEvents();
                // Two typed letters over the whole list, then erased.
                for (const char *text : {"J", "JA", ""})
                    (text[0] == 'J' && text[1] == 0 ? firstChar : typed).add(typeUntilPainted(dlg, text));
            }
            // The block above has already destroyed its dialog, so the list paint timed here
            // belongs to the one this key press opens.
            f9.add(pressF9(form));
        }
        // The lower bounds on the divisors avoid a division by zero: if the first press left no
        // memory behind, rss10 is divided by 1. The single presses are printed as measured, the
        // other times as medians.
        std::printf("%7d %7s %9s %9s %7s %7s %7s %8.2f %7.2f %7.2f %8s %6s %7lld %7lld %7.2f\n", s.rows,
                    qPrintable(cell(floor)), qPrintable(cell(bare)), qPrintable(cell(call)), qPrintable(cell(load)),
                    qPrintable(cell(dialog)), qPrintable(cell(f9)), f9.median() / std::max(1e-9, floor.median()),
                    presses.front(), presses.back(), qPrintable(cell(firstChar)), qPrintable(cell(typed)), rss1, rss10,
                    double(rss10) / double(std::max(1LL, rss1)));
        // Shows each row as soon as its size is finished, even when the output goes to a file or
        // pipe.
        std::fflush(stdout);
    }
    // The goals are only printed for the reader to compare; missing one does not change the return
    // value.
    std::printf("goals: at 50,000 rows F9 at most 2x floor, the 10th press as fast as the 1st, a typed character\n"
                "(1st-char and char) at most 10 ms, rss10/1 at most 1.5; at 853 rows F9 at most 10 ms\n\n");
    return 0;
}
