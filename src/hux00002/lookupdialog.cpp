#include "hux00002/lookupdialog.h"

#include "hostlib/blended.h"
#include "hostlib/consiste.h"
#include "hostlib/fonts.h"
#include "hostlib/tapguard.h"
#include "platform/clientdataset.h"
#include "platform/errorreport.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScroller>
#include <QSet>
#include <QTableView>
#include <algorithm>
#include <array>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace hux00002 {

// ---- colours ---------------------------------------------------------------

const QColor LookupColours::defaultFrame = QColor(204, 91, 44);   // the screens' frame colour
const QColor LookupColours::defaultRows = QColor(255, 255, 255);
const QColor LookupColours::defaultSelection = QColor(250, 214, 186);
const QColor LookupColours::defaultKeys = QColor(128, 128, 128);  // the keyboard's grey

QColor windowsColour(int value, const QColor &fallback)
{
    const quint32 v = quint32(value);
    if (v == 0 || (v & 0xFF000000u) != 0)
        return fallback;
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

QColor textColourOn(const QColor &background)
{
    return qGray(background.rgb()) < 150 ? QColor(Qt::white) : QColor(Qt::black);
}

LookupColours LookupColours::fromSettings(int cor1, int cor2, int cor3, int cor5)
{
    return {windowsColour(cor1, defaultFrame), windowsColour(cor2, defaultRows),
            windowsColour(cor3, defaultSelection), windowsColour(cor5, defaultKeys)};
}

// ---- model -----------------------------------------------------------------

namespace {

// Latin-1 text folds one character at a time (accent removal and upper case
// are both per character there), so one table holds every fold.
const std::array<QString, 256> &latin1Folds()
{
    static const std::array<QString, 256> table = [] {
        std::array<QString, 256> t;
        for (int c = 0; c < 256; ++c)
            t[size_t(c)] = LookupModel::fold(QString(QChar(c)));
        return t;
    }();
    return table;
}

// Distinct values of one number column whose folded text is kept.
constexpr qsizetype kMaxNumberFolds = 4096;

} // namespace

QString LookupModel::fold(const QString &text)
{
    return hostlib::Consiste::RemoveAcentos(text).toUpper();
}

namespace {

// Writes fold(text) at out, which has room for twice the text; returns the
// end. Latin-1 text folds through the table without allocating.
QChar *writeFolded(QChar *out, QStringView text, QString &spill)
{
    if (!std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; })) {
        spill = LookupModel::fold(text.toString());
        return std::copy(spill.cbegin(), spill.cend(), out);
    }
    const std::array<QString, 256> &folds = latin1Folds();
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            *out++ = QChar(u >= u'a' && u <= u'z' ? u - 32 : u);
        } else {
            const QString &f = folds[u];
            out = std::copy(f.cbegin(), f.cend(), out);
        }
    }
    return out;
}

// Room that writeFolded needs: Latin-1 folds at most double a character
// (ß to SS); other text is folded ahead to know its length.
qsizetype foldedRoom(QStringView text)
{
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; }))
        return 2 * text.size();
    return LookupModel::fold(text.toString()).size();
}

} // namespace

void LookupModel::appendFolded(QString &out, QStringView text)
{
    const qsizetype at = out.size();
    out.resize(at + foldedRoom(text));
    QString spill;
    QChar *end = writeFolded(out.data() + at, text, spill);
    out.truncate(end - out.constData());
}

namespace {

// Writes fold(text) of UTF-8 text at out, which has room for as many
// characters as the text has bytes (a Latin-1 character takes two bytes and
// folds to at most two characters). False for text beyond Latin-1, which
// the caller folds the slow way.
bool writeFoldedUtf8(QChar *&at, QByteArrayView utf8, const std::array<QString, 256> &folds)
{
    // A local pointer: stores through the caller's would be read back each time.
    char16_t *out = reinterpret_cast<char16_t *>(at);
    const uchar *p = reinterpret_cast<const uchar *>(utf8.data());
    const uchar *const end = p + utf8.size();
    bool whole = true;
    while (p < end) {
#ifdef __SSE2__
        // Sixteen ASCII bytes at a time: a list's names are mostly ASCII.
        while (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            if (_mm_movemask_epi8(bytes) != 0)
                break;
            // 'a'..'z' less 32; bytes below 0x80 compare the same signed.
            const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('a' - 1)),
                                                _mm_cmplt_epi8(bytes, _mm_set1_epi8('z' + 1)));
            const __m128i upper = _mm_sub_epi8(bytes, _mm_and_si128(lower, _mm_set1_epi8(32)));
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(upper, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(upper, zero));
            out += 16;
            p += 16;
        }
#endif
        // The rest of an ASCII run, a byte at a time.
        for (; p < end && *p < 0x80; ++p)
            *out++ = char16_t(*p - ((uchar(*p - 'a') < 26u) << 5));
        if (p == end)
            break;
        const uchar b = *p;
        if ((b == 0xC2 || b == 0xC3) && end - p > 1) {
            const QString &f = folds[((b & 0x1F) << 6) | (p[1] & 0x3F)];
            for (QChar c : f)
                *out++ = c.unicode();
            p += 2;
        } else {
            whole = false;
            break;
        }
    }
    at = reinterpret_cast<QChar *>(out);
    return whole;
}

} // namespace

LookupModel::LookupModel(platform::ClientDataSet &ds, bool sortByName, QObject *parent)
    : QAbstractTableModel(parent)
{
    load(ds, sortByName);
}

void LookupModel::setRows(platform::ClientDataSet &ds, bool sortByName)
{
    beginResetModel();
    try {
        load(ds, sortByName);
    } catch (...) {
        clearState();
        endResetModel();
        throw;
    }
    endResetModel();
}

void LookupModel::load(platform::ClientDataSet &ds, bool sortByName)
{
    clearState();
    for (int i = 0; i < ds.fieldCount(); ++i) {
        platform::Field &f = ds.field(i);
        if (f.visible()) {
            m_columns.push_back({i, f.dataType(), f.size(), f.currency() && f.dataType() == platform::FieldType::Float});
            m_headers << f.displayLabel();
        }
    }

    // The rows stay where the dataset holds them: later changes to the
    // dataset do not reach them.
    m_data = ds.rows();
    foldTexts();
    const int count = int(m_data.rowCount());
    m_order.resize(size_t(count));
    for (int r = 0; r < count; ++r)
        m_order[size_t(r)] = r;

    if (sortByName && !m_columns.empty()) {
        const int col = m_columns.size() > 1 ? 1 : 0;
        if (const int t = m_foldedColumn[size_t(col)]; t >= 0) {
            std::stable_sort(m_order.begin(), m_order.end(), [&](int a, int b) { return folded(a, t) < folded(b, t); });
        } else {
            std::vector<QString> keys(m_order.size());
            for (size_t i = 0; i < m_order.size(); ++i)
                appendFolded(keys[i], text(i, col));
            std::stable_sort(m_order.begin(), m_order.end(), [&](int a, int b) { return keys[a] < keys[b]; });
        }
    }

    m_shown.resize(m_order.size());
    for (size_t i = 0; i < m_shown.size(); ++i)
        m_shown[i] = int(i);
    m_numberFolds.resize(m_columns.size());
}

void LookupModel::clearState()
{
    m_headers.clear();
    m_columns.clear();
    m_data = {};
    m_order.clear();
    m_shown.clear();
    m_search.clear();
    m_numberNeedle = true;
    m_foldedColumn.clear();
    m_textColumns = 0;
    // The folded texts' room stays for the next list: a long list's room
    // given back would be taken again at the next open (and the allocator
    // keeps such blocks in the process anyway).
    m_folded.resize(0);
    m_foldedAt.assign(1, 0);
    m_numberFolds.clear();
}

void LookupModel::foldTexts()
{
    m_foldedColumn.assign(m_columns.size(), -1);
    m_textColumns = 0;
    for (size_t c = 0; c < m_columns.size(); ++c)
        if (m_columns[c].type == platform::FieldType::String)
            m_foldedColumn[c] = m_textColumns++;
    const qsizetype rows = m_data.rowCount();
    m_foldedAt.assign(size_t(rows) * size_t(m_textColumns) + 1, 0);
    if (m_textColumns == 0)
        return;
    // Room for as many characters as a text has bytes (what writeFoldedUtf8
    // may write): as the first rows take, grown when the rest take more.
    qsizetype used = 0, sampled = 0;
    const qsizetype sample = std::min<qsizetype>(rows, 32);
    for (qsizetype r = 0; r < sample; ++r)
        for (size_t c = 0; c < m_columns.size(); ++c)
            if (m_foldedColumn[c] >= 0)
                sampled += m_data.utf8(r, m_columns[c].field).size();
    m_folded.resize(sample > 0 ? sampled * rows / sample + 64 : 64);
    const auto room = [&](qsizetype chars) {
        if (m_folded.size() < used + chars)
            m_folded.resize(std::max(used + chars, 2 * m_folded.size()));
    };
    const std::array<QString, 256> &folds = latin1Folds();
    size_t slot = 0;
    for (qsizetype r = 0; r < rows; ++r) {
        for (size_t c = 0; c < m_columns.size(); ++c) {
            if (m_foldedColumn[c] < 0)
                continue;
            const QByteArrayView utf8 = m_data.utf8(r, m_columns[c].field);
            room(utf8.size());
            QChar *out = m_folded.data() + used;
            if (!writeFoldedUtf8(out, utf8, folds)) {
                const QString spill = fold(QString::fromUtf8(utf8));
                room(spill.size());
                out = std::copy(spill.cbegin(), spill.cend(), m_folded.data() + used);
            }
            used = out - m_folded.constData();
            m_foldedAt[++slot] = quint32(used);
        }
    }
    m_folded.truncate(used);
}

QString LookupModel::text(size_t row, int column) const
{
    const Column &c = m_columns[size_t(column)];
    const int at = m_order[row];
    if (c.money)
        return platform::moneyText(m_data.value(at, c.field));
    if (c.type == platform::FieldType::String)
        return QString::fromUtf8(m_data.utf8(at, c.field));
    return platform::valueText(c.type, m_data.value(at, c.field));
}

namespace {

// Where the needle starts in text, from `from` on; -1 when nowhere. The
// first character is looked for a block at a time, the rest compared there.
qsizetype findIn(QStringView text, qsizetype from, QStringView needle)
{
    const QChar first = needle.front();
    const QStringView rest = needle.mid(1);
    const qsizetype last = text.size() - needle.size();
    while (from <= last) {
        const qsizetype at = text.indexOf(first, from);
        if (at < 0 || at > last)
            return -1;
        if (QStringView(text.data() + at + 1, rest.size()) == rest)
            return at;
        from = at + 1;
    }
    return -1;
}

} // namespace

std::vector<char> LookupModel::textMatches(QStringView needle) const
{
    std::vector<char> hit(size_t(m_data.rowCount()), 0);
    if (m_textColumns == 0 || needle.isEmpty())
        return hit;
    const size_t perRow = size_t(m_textColumns);
    // A search that narrows a few shown rows reads just their texts.
    if (m_shown.size() * 4 < m_order.size()) {
        for (int i : m_shown) {
            const int at = m_order[size_t(i)];
            for (int t = 0; t < m_textColumns; ++t)
                if (findIn(folded(at, t), 0, needle) >= 0) {
                    hit[size_t(at)] = 1;
                    break;
                }
        }
        return hit;
    }
    // Otherwise one pass through every folded text: a found place names its
    // cell; a find across two cells is no match.
    const QStringView all(m_folded);
    qsizetype from = 0;
    for (;;) {
        const qsizetype found = findIn(all, from, needle);
        if (found < 0)
            break;
        const size_t cell =
            size_t(std::upper_bound(m_foldedAt.begin(), m_foldedAt.end(), quint32(found)) - m_foldedAt.begin()) - 1;
        if (found + needle.size() > qsizetype(m_foldedAt[cell + 1])) {
            from = found + 1;
            continue;
        }
        const size_t row = cell / perRow;
        hit[row] = 1;
        from = m_foldedAt[(row + 1) * perRow]; // the row is shown: on to the next one
    }
    return hit;
}

bool LookupModel::matches(int row, QStringView needle)
{
    const int at = m_order[size_t(row)];
    for (int c = 0; c < int(m_columns.size()); ++c) {
        const Column &col = m_columns[size_t(c)];
        if (m_foldedColumn[size_t(c)] >= 0)
            continue; // the text columns are searched by textMatches
        if (col.type == platform::FieldType::Float || col.type == platform::FieldType::Integer) {
            if (!m_numberNeedle)
                continue; // no number reads so
            const QVariant v = m_data.value(at, col.field);
            if (!v.isValid())
                continue; // null reads as empty text
            quint64 key = 0;
            if (col.type == platform::FieldType::Float) {
                const double d = v.toDouble();
                std::memcpy(&key, &d, sizeof key);
            } else {
                key = quint64(v.toLongLong());
            }
            QHash<quint64, QString> &memo = m_numberFolds[size_t(c)];
            auto it = memo.constFind(key);
            if (it == memo.cend()) {
                QString f = fold(text(size_t(row), c));
                if (memo.size() >= kMaxNumberFolds) {
                    if (f.contains(needle))
                        return true;
                    continue;
                }
                it = memo.insert(key, std::move(f));
            }
            if (it->contains(needle))
                return true;
            continue;
        }
        if (fold(text(size_t(row), c)).contains(needle))
            return true;
    }
    return false;
}

int LookupModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

int LookupModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_headers.size());
}

QVariant LookupModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= int(m_shown.size()))
        return {};
    return text(size_t(m_shown[size_t(index.row())]), index.column());
}

QVariant LookupModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= m_headers.size())
        return {};
    return m_headers.at(section);
}

void LookupModel::setSearch(const QString &text)
{
    const QString folded = fold(text);
    if (folded == m_search)
        return;
    beginResetModel();
    // A longer text can only narrow the rows already shown.
    if (!folded.startsWith(m_search)) {
        m_shown.resize(m_order.size());
        for (size_t i = 0; i < m_shown.size(); ++i)
            m_shown[i] = int(i);
    }
    // The characters of a number's text, as money too ("R$ 1.234,50") and
    // folded ("1E+20", "INF", "NAN"): a search with any other skips them.
    static const QString numberChars = QStringLiteral("0123456789.,-+ $\u00A0RENIFA");
    m_numberNeedle = std::all_of(folded.begin(), folded.end(), [](QChar c) { return numberChars.contains(c); });
    if (!folded.isEmpty()) {
        const std::vector<char> hit = textMatches(folded);
        // Another column is read only where it could hold the text.
        bool others = false;
        for (size_t c = 0; c < m_columns.size(); ++c) {
            const platform::FieldType type = m_columns[c].type;
            const bool number = type == platform::FieldType::Float || type == platform::FieldType::Integer;
            others = others || (m_foldedColumn[c] < 0 && (!number || m_numberNeedle));
        }
        std::erase_if(m_shown, [&](int i) {
            return !hit[size_t(m_order[size_t(i)])] && !(others && matches(i, folded));
        });
    }
    m_search = folded;
    endResetModel();
}

int LookupModel::recNo(int shownRow) const
{
    if (shownRow < 0 || shownRow >= int(m_shown.size()))
        return 0;
    return m_order[size_t(m_shown[size_t(shownRow)])] + 1;
}

int LookupModel::shownRowOf(int recNo) const
{
    for (size_t i = 0; i < m_shown.size(); ++i)
        if (m_order[size_t(m_shown[i])] + 1 == recNo)
            return int(i);
    return -1;
}

QStringView LookupModel::foldedCell(int row, int column)
{
    if (const int t = m_foldedColumn[size_t(column)]; t >= 0)
        return folded(m_order[size_t(row)], t);
    m_scratch = fold(text(size_t(row), column));
    return m_scratch;
}

int LookupModel::searchedRow()
{
    if (m_search.isEmpty() || m_columns.empty())
        return 0;
    const int nameColumn = m_columns.size() > 1 ? 1 : -1;
    int byName = -1;
    for (size_t i = 0; i < m_shown.size(); ++i) {
        const int row = m_shown[i];
        if (foldedCell(row, 0) == m_search)
            return int(i);
        if (byName < 0 && nameColumn > 0 && foldedCell(row, nameColumn).startsWith(m_search))
            byName = int(i);
    }
    return std::max(byName, 0);
}

QStringList LookupModel::longestTexts(int column, int step, int count) const
{
    const Column &col = m_columns[size_t(column)];
    const int rows = int(m_shown.size());
    // (length, shown row), longest first; the length without making the text
    // where the dataset holds UTF-8.
    std::vector<std::pair<qsizetype, int>> best;
    // A number column holds few distinct values (fees, counts): each is
    // formatted once.
    const bool number = col.type == platform::FieldType::Float || col.type == platform::FieldType::Integer;
    QSet<quint64> numbersSeen;
    auto consider = [&](int r) {
        const int at = m_order[size_t(m_shown[size_t(r)])];
        if (number) {
            const QVariant v = m_data.value(at, col.field);
            quint64 key = 0;
            if (!v.isValid()) {
                key = ~quint64(0); // null: empty text
            } else if (col.type == platform::FieldType::Float) {
                const double d = v.toDouble();
                std::memcpy(&key, &d, sizeof key);
            } else {
                key = quint64(v.toLongLong());
            }
            if (numbersSeen.contains(key))
                return;
            numbersSeen.insert(key);
        }
        const qsizetype length = col.type == platform::FieldType::String ? m_data.utf8(at, col.field).size()
                                                                         : text(size_t(m_shown[size_t(r)]), column).size();
        if (int(best.size()) == count && length <= best.back().first)
            return;
        best.insert(std::upper_bound(best.begin(), best.end(), length,
                                     [](qsizetype l, const std::pair<qsizetype, int> &b) { return l > b.first; }),
                    {length, r});
        if (int(best.size()) > count)
            best.pop_back();
    };
    for (int r = 0; r < rows; r += std::max(1, step))
        consider(r);
    if (rows > 0)
        consider(rows - 1);
    QStringList texts;
    for (const auto &[length, r] : best)
        texts << cell(r, column);
    return texts;
}

void LookupModel::clearRows()
{
    beginResetModel();
    // The columns stay: a list without rows keeps its header.
    m_data = {};
    m_order.clear();
    m_shown.clear();
    m_search.clear();
    m_folded.resize(0);
    m_foldedAt.assign(1, 0);
    endResetModel();
}

QString LookupModel::cell(int shownRow, int column) const
{
    return text(size_t(m_shown[size_t(shownRow)]), column);
}

// ---- dialog ----------------------------------------------------------------

namespace {

QPointer<LookupDialog> g_active;

using hostlib::arial;

// Layout, in pixels of the 760 x 560 dialog.
constexpr int kMargin = 14;
constexpr int kSearchTop = 14;
constexpr int kSearchHeight = 44;
constexpr int kSearchBorder = 2;
constexpr int kSearchPadding = 4;
constexpr int kGridTop = 66;
constexpr int kGridHeight = 296;
constexpr int kKeysTop = 372;
constexpr int kKeyPitchX = 52;
constexpr int kKeyPitchY = 45;
constexpr int kKeyWidth = 48;
constexpr int kKeyHeight = 44;
constexpr int kCommandLeft = 646;
constexpr int kCommandWidth = 100;
// Rows measured for the column widths.
constexpr int kWidthSample = 256;
// Of those, the longest texts measured per column.
constexpr int kWidthCandidates = 8;

// Character keys: one string per row, with the row's indent in half keys.
struct KeyRow {
    const char *chars;
    int halfIndent;
};
constexpr KeyRow kKeyRows[] = {{"1234567890", 0}, {"QWERTYUIOP", 0}, {"ASDFGHJKL", 1}, {"ZXCVBNM", 2}};

enum class KeyAction { Space, BackSpace, Clear };
struct NamedKey {
    const char *name;
    const char *caption;
    KeyAction action;
    int row;
    int column; // in key units
    int units;
};
const NamedKey kNamedKeys[] = {
    {"sbtTecla_BackSpace", "Apagar", KeyAction::BackSpace, 0, 10, 2},
    {"sbtTecla_Limpar", "Limpar", KeyAction::Clear, 1, 10, 2},
    {"sbtTecla_Espaco", "Espaço", KeyAction::Space, 3, 8, 4},
};

} // namespace

LookupDialog *LookupDialog::active()
{
    return g_active.data();
}

LookupDialog::LookupDialog(platform::ClientDataSet &ds, bool sortByName, const LookupColours &colours,
                           QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_colours(colours)
{
    setObjectName(QStringLiteral("frmPesquisa"));
    setModal(true);
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(false);

    auto *label = new QLabel(QStringLiteral("Pesquisa"), this);
    label->setObjectName(QStringLiteral("lblPesquisa"));
    label->setFont(arial(15));
    label->setGeometry(kMargin, kSearchTop, 100, kSearchHeight);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("edtPesquisa"));
    m_search->setFont(arial(22));
    m_search->setMaxLength(60);
    // Its frame is the dialog's to draw (a plain one, in the frame colour):
    // the style's rounded, antialiased frame cost more than the rest of the
    // line's repaint on every typed character.
    m_search->setFrame(false);
    m_search->setTextMargins(kSearchPadding, 0, kSearchPadding, 0);
    m_search->setGeometry(searchFrame().adjusted(kSearchBorder, kSearchBorder, -kSearchBorder, -kSearchBorder));
    m_search->installEventFilter(this);

    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("grdPesquisa"));
    m_grid->setGeometry(kMargin, kGridTop, kWidth - 2 * kMargin, kGridHeight);
    m_grid->setFont(arial(18, false));
    m_grid->setFocusPolicy(Qt::NoFocus); // typing always goes to the search line
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_grid->setAlternatingRowColors(true);
    m_grid->setWordWrap(false);
    m_grid->setShowGrid(false);
    m_grid->setCornerButtonEnabled(false);
    QHeaderView *rows = m_grid->verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(44);
    rows->setDefaultSectionSize(kRowHeight);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView *header = m_grid->horizontalHeader();
    header->setHighlightSections(false);
    header->setSectionsClickable(false);
    header->setMinimumHeight(36);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const QColor headerText = textColourOn(m_colours.frame);
    header->setStyleSheet(QStringLiteral("QHeaderView::section { background-color: %1; color: %2; border: none;"
                                         " border-right: 1px solid %3; padding: 4px 8px;"
                                         " font: bold 15px \"Arial\"; }")
                              .arg(m_colours.frame.name(), headerText.name(), m_colours.frame.darker(130).name()));

    QPalette pal = m_grid->palette();
    pal.setColor(QPalette::Base, m_colours.rows);
    pal.setColor(QPalette::AlternateBase, m_colours.rows.darker(106));
    pal.setColor(QPalette::Text, textColourOn(m_colours.rows));
    pal.setColor(QPalette::Highlight, m_colours.selection);
    pal.setColor(QPalette::HighlightedText, textColourOn(m_colours.selection));
    m_grid->setPalette(pal);

    // Finger drags reach the viewport as mouse events; one recognizer serves
    // mouse and touch (a target holds one scroller gesture at a time).
    QScroller::grabGesture(m_grid->viewport(), QScroller::LeftMouseButtonGesture);
    m_grid->viewport()->installEventFilter(this);

    buildKeys();

    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString &text) { platform::runGuarded([&] { applySearch(text); }); });

    setRows(ds, sortByName);
    m_search->setFocus();
    // The tap that opened the list or closes it, and a quick second one,
    // choose nothing and reach nothing below.
    hostlib::guardTaps(this);
    g_active = this;
}

void LookupDialog::setRows(platform::ClientDataSet &ds, bool sortByName)
{
    {
        const QSignalBlocker quiet(m_search); // the old rows need no search
        m_search->clear();
    }
    // One model for the dialog's life: a reset costs the view less than a
    // new model (its header and selection connect to each one).
    if (m_model) {
        m_model->setRows(ds, sortByName);
    } else {
        m_model = new LookupModel(ds, sortByName, this);
        m_grid->setModel(m_model);
    }
    m_chosen = 0;
    m_doubleTapRow = -1;
    sizeColumns();
    // The list starts on the dataset's current row: the caller's choice.
    selectShownRow(std::max(0, m_model->shownRowOf(ds.recNo())));
}

LookupDialog::~LookupDialog()
{
    if (g_active == this)
        g_active = nullptr;
}

hostlib::TBlendedButton *LookupDialog::makeKey(const QString &name, const QString &caption, const QRect &geometry,
                                               int pixelSize)
{
    auto *key = new hostlib::TBlendedButton(this);
    key->setObjectName(name);
    key->setGeometry(geometry);
    key->setCaption(caption);
    key->setFont(arial(pixelSize));
    key->setBrushColor(m_colours.keys);
    key->setFontColor(textColourOn(m_colours.keys));
    key->setPen(m_colours.keys, 0);
    key->DownColor = Qt::black;
    key->DownFontColor = Qt::white;
    key->cachedFace = true;
    return key;
}

void LookupDialog::buildKeys()
{
    for (int r = 0; r < int(std::size(kKeyRows)); ++r) {
        const QString chars = QString::fromLatin1(kKeyRows[r].chars);
        const int left = kMargin + kKeyRows[r].halfIndent * kKeyPitchX / 2;
        for (int c = 0; c < chars.size(); ++c) {
            const QString ch = chars.mid(c, 1);
            auto *key = makeKey(QStringLiteral("sbtTecla_") + ch, ch,
                                QRect(left + c * kKeyPitchX, kKeysTop + r * kKeyPitchY, kKeyWidth, kKeyHeight), 24);
            key->OnClick = [this, ch](QObject *) {
                platform::runGuarded([&] { m_search->insert(ch); });
            };
        }
    }
    for (const NamedKey &k : kNamedKeys) {
        const QRect geometry(kMargin + k.column * kKeyPitchX, kKeysTop + k.row * kKeyPitchY,
                             k.units * kKeyPitchX - (kKeyPitchX - kKeyWidth), kKeyHeight);
        auto *key = makeKey(QString::fromLatin1(k.name), QString::fromUtf8(k.caption), geometry, 21);
        const KeyAction action = k.action;
        key->OnClick = [this, action](QObject *) {
            platform::runGuarded([&] {
                switch (action) {
                case KeyAction::Space: m_search->insert(QStringLiteral(" ")); break;
                case KeyAction::BackSpace: m_search->backspace(); break;
                case KeyAction::Clear: m_search->clear(); break;
                }
            });
        };
    }

    const int commandHeight = 2 * kKeyPitchY - 1;
    auto *choose = makeKey(QStringLiteral("sbtEscolher"), QStringLiteral("Escolher"),
                           QRect(kCommandLeft, kKeysTop, kCommandWidth, commandHeight), 19);
    choose->OnClick = [this](QObject *) { platform::runGuarded([&] { this->choose(); }); };
    auto *cancel = makeKey(QStringLiteral("sbtCancelar"), QStringLiteral("Cancelar"),
                           QRect(kCommandLeft, kKeysTop + 2 * kKeyPitchY, kCommandWidth, commandHeight), 19);
    cancel->OnClick = [this](QObject *) { platform::runGuarded([&] { reject(); }); };
}

void LookupDialog::sizeColumns()
{
    QHeaderView *header = m_grid->horizontalHeader();
    const int columns = m_model->columnCount();
    if (columns == 0)
        return;
    // Every column but the last gets the width of its widest text in a
    // sample of rows spread over the list (measuring every row of a long
    // list costs more than the rest of the dialog); the last takes the rest.
    const QFontMetrics cells(m_grid->font());
    const QFontMetrics heads(arial(15));
    const int padding = 24;
    const int cap = (kWidth - 2 * kMargin) * 3 / 5;
    const int step = std::max(1, m_model->rowCount() / kWidthSample);
    for (int c = 0; c + 1 < columns; ++c) {
        int width = heads.horizontalAdvance(m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
        // Shaping text is the dialog's dearest part: only the sample's
        // longest texts are measured.
        for (const QString &text : m_model->longestTexts(c, step, kWidthCandidates))
            width = std::max(width, cells.horizontalAdvance(text));
        header->resizeSection(c, std::min(width + padding, cap));
    }
    header->setStretchLastSection(true);
}

void LookupDialog::applySearch(const QString &text)
{
    m_model->setSearch(text);
    selectShownRow(m_model->searchedRow());
}

void LookupDialog::selectShownRow(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QModelIndex index = m_model->index(row, 0);
    m_grid->selectionModel()->setCurrentIndex(index,
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_grid->scrollTo(index);
}

void LookupDialog::moveSelection(int delta)
{
    const int count = m_model->rowCount();
    if (count == 0)
        return;
    const QModelIndex current = m_grid->currentIndex();
    const int from = current.isValid() ? current.row() : 0;
    selectShownRow(std::clamp(from + delta, 0, count - 1));
}

void LookupDialog::choose()
{
    const QModelIndex current = m_grid->currentIndex();
    const int recNo = current.isValid() ? m_model->recNo(current.row()) : 0;
    if (recNo == 0)
        return;
    m_chosen = recNo;
    accept();
}

bool LookupDialog::handleKey(int key)
{
    const int page = std::max(1, m_grid->viewport()->height() / kRowHeight);
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: choose(); return true;
    case Qt::Key_Escape: reject(); return true;
    case Qt::Key_Up: moveSelection(-1); return true;
    case Qt::Key_Down: moveSelection(1); return true;
    case Qt::Key_PageUp: moveSelection(-page); return true;
    case Qt::Key_PageDown: moveSelection(page); return true;
    default: return false;
    }
}

void LookupDialog::keyPressEvent(QKeyEvent *event)
{
    bool handled = false;
    platform::runGuarded([&] { handled = handleKey(event->key()); });
    if (handled)
        event->accept();
    else
        QDialog::keyPressEvent(event);
}

bool LookupDialog::eventFilter(QObject *watched, QEvent *event)
{
    bool handled = false;
    platform::runGuarded([&] {
        if (watched == m_search && event->type() == QEvent::KeyPress) {
            handled = handleKey(static_cast<QKeyEvent *>(event)->key());
        } else if (watched == m_grid->viewport() && event->type() == QEvent::MouseButtonDblClick) {
            // A double tap chooses on its release, as the keys act: the
            // dialog then closes with the whole touch spent, nothing of it
            // left for the form below.
            const QModelIndex index = m_grid->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint());
            m_doubleTapRow = index.isValid() ? index.row() : -1;
            if (index.isValid())
                selectShownRow(index.row());
            handled = true;
        } else if (watched == m_grid->viewport() && event->type() == QEvent::MouseButtonRelease &&
                   m_doubleTapRow >= 0) {
            const QModelIndex index = m_grid->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint());
            const bool onTheRow = index.isValid() && index.row() == m_doubleTapRow;
            m_doubleTapRow = -1;
            if (onTheRow)
                choose();
            handled = onTheRow;
        }
    });
    return handled || QDialog::eventFilter(watched, event);
}

void LookupDialog::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    if (g_active == this)
        g_active = nullptr;
}

void LookupDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    g_active = this;
    // The grid knows its height only now: the starting row into view.
    platform::runGuarded([&] {
        if (const QModelIndex current = m_grid->currentIndex(); current.isValid())
            m_grid->scrollTo(current);
    });
}

QRect LookupDialog::searchFrame()
{
    return QRect(kMargin + 106, kSearchTop, kWidth - 2 * kMargin - 106, kSearchHeight);
}

void LookupDialog::paintEvent(QPaintEvent *event)
{
    platform::runGuarded([&] {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.setPen(QPen(m_colours.frame, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
        const QRect line = searchFrame();
        if (event->rect().intersects(line))
            p.fillRect(line, m_colours.frame);
    });
}

} // namespace hux00002
