#pragma once
// The touch lookup dialog behind Pesquisa: a snapshot of the dataset's visible
// columns, a search line fed by on-screen keys and the keyboard, and the two
// command keys. Internal to the package; tests and benchmarks build it
// directly to drive it without a modal loop.
#include "platform/clientdataset.h"
#include "platform/packet.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QDialog>
#include <QHash>
#include <QStringList>
#include <vector>
#include "hux00002/hux00002_export.h"

class QLineEdit;
class QTableView;

namespace hostlib { class TBlendedButton; }

namespace hux00002 {

// A Windows colour value (0x00BBGGRR) as a colour; 0, and values that are no
// plain RGB (system colour references have high bits set), give the fallback.
HUX00002_API QColor windowsColour(int value, const QColor &fallback);
// Black or white, whichever reads better on the background.
HUX00002_API QColor textColourOn(const QColor &background);

// The dialog's colours: cor1 frame and column headers, cor2 list background,
// cor3 selected row, cor5 keys.
struct HUX00002_API LookupColours {
    QColor frame;
    QColor rows;
    QColor selection;
    QColor keys;

    static const QColor defaultFrame;
    static const QColor defaultRows;
    static const QColor defaultSelection;
    static const QColor defaultKeys;
    static LookupColours fromSettings(int cor1, int cor2, int cor3, int cor5);
    bool operator==(const LookupColours &) const = default;
};

// The rows of the dataset as they were when the dialog opened, read where
// the dataset holds them (its packet's table, shared, not copied). The text
// columns are folded (accents removed, upper case) once, when the rows are
// taken: each typed character then compares the folded texts only.
class HUX00002_API LookupModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // sortByName: list rows by the second visible column (the name) instead
    // of the dataset's order. Leaves the dataset's cursor alone.
    LookupModel(platform::ClientDataSet &ds, bool sortByName, QObject *parent = nullptr);

    // Another dataset's rows in place of these (a model reset, the search
    // emptied): the view keeps its model.
    void setRows(platform::ClientDataSet &ds, bool sortByName);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Shows the rows with a visible column whose folded text contains the folded text.
    void setSearch(const QString &text);
    QString search() const { return m_search; }
    // The dataset row (1-based) behind a shown row; 0 when out of range.
    int recNo(int shownRow) const;
    // The shown row of a dataset row (1-based); -1 when not shown.
    int shownRowOf(int recNo) const;
    // Where the search puts the operator: the first shown row whose code
    // (the first column) equals the search text, else the first whose name
    // (the second column) starts with it, both folded; else 0.
    int searchedRow();
    int totalRows() const { return int(m_order.size()); }
    QString cell(int shownRow, int column) const;
    // Among every step-th shown row and the last, the texts of the column
    // longest in characters, at most `count` (a number column's values each
    // once): the ones worth measuring.
    QStringList longestTexts(int column, int step, int count) const;
    // Lets go of the rows (the dataset's table): an empty list.
    void clearRows();
    // The longest declared size of a visible column's field (0: unbounded).
    int fieldSize(int column) const { return m_columns.at(column).size; }

    // The folded form that rows and search text are compared in.
    static QString fold(const QString &text);
    // Appends fold(text) to out; the same result, without allocating for
    // Latin-1 text.
    static void appendFolded(QString &out, QStringView text);

private:
    struct Column {
        int field; // index in the dataset's row
        platform::FieldType type;
        int size;
        bool money = false; // a currency field
    };
    void load(platform::ClientDataSet &ds, bool sortByName);
    void clearState();
    // Folds the text columns of every row into m_folded.
    void foldTexts();
    // Text of a row, by its place in display order.
    QString text(size_t row, int column) const;
    // Per dataset row, whether one of its text columns holds the needle.
    std::vector<char> textMatches(QStringView needle) const;
    // Whether another column (not a text one) of a row holds the needle.
    bool matches(int row, QStringView needle);
    // The folded text of a column of a row (a text column's from m_folded,
    // another's in m_scratch's room).
    QStringView foldedCell(int row, int column);
    // The folded text of a text column (its place in m_foldedColumn) of a
    // dataset row.
    QStringView folded(int dataRow, int textColumn) const
    {
        const size_t at = size_t(dataRow) * size_t(m_textColumns) + size_t(textColumn);
        return QStringView(m_folded.constData() + m_foldedAt[at], m_foldedAt[at + 1] - m_foldedAt[at]);
    }

    QStringList m_headers;
    std::vector<Column> m_columns;
    platform::DataSetRows m_data;
    std::vector<int> m_order; // dataset row (0-based) of each row, in display order
    std::vector<int> m_shown; // indexes into m_order, in display order
    QString m_search;
    bool m_numberNeedle = true; // the search could be part of a number's text
    // Per visible column, its place among the text columns; -1 for others.
    std::vector<int> m_foldedColumn;
    int m_textColumns = 0;
    QString m_folded; // the text columns' folded texts, row after row in the dataset's order
    std::vector<quint32> m_foldedAt; // where each (row, text column) starts in m_folded, and the end
    QString m_scratch; // one folded text of another column at a time
    // Per number column, the folded text of each value met (a list holds few
    // distinct fees or counts; formatting one costs more than comparing it).
    std::vector<QHash<quint64, QString>> m_numberFolds;
};

class HUX00002_API LookupDialog : public QDialog {
    Q_OBJECT
    Q_PROPERTY(QColor frameColor READ frameColor)
public:
    static constexpr int kWidth = 760;
    static constexpr int kHeight = 560;
    static constexpr int kRowHeight = 48;

    LookupDialog(platform::ClientDataSet &ds, bool sortByName, const LookupColours &colours,
                 QWidget *parent = nullptr);
    ~LookupDialog() override;

    // The open dialog, or null.
    static LookupDialog *active();

    // The dialog once more over another dataset (its keys, grid and styles
    // kept): the rows, the search emptied, the start on the dataset's current row.
    void setRows(platform::ClientDataSet &ds, bool sortByName);
    const LookupColours &colours() const { return m_colours; }

    // Dataset row of the operator's choice once accepted; 0 otherwise.
    int chosenRecNo() const { return m_chosen; }
    QColor frameColor() const { return m_colours.frame; }

    LookupModel *model() const { return m_model; }
    QLineEdit *searchLine() const { return m_search; }
    QTableView *grid() const { return m_grid; }

    // The command behind "Escolher", Enter and a double tap: accepts with
    // the selected row; does nothing while no row is shown.
    void choose();
    // Moves the selection by delta shown rows (clamped).
    void moveSelection(int delta);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildKeys();
    hostlib::TBlendedButton *makeKey(const QString &name, const QString &caption, const QRect &geometry,
                                     int pixelSize);
    void applySearch(const QString &text);
    void selectShownRow(int row);
    void sizeColumns();
    // Where the search line and its frame are.
    static QRect searchFrame();
    bool handleKey(int key);

    LookupColours m_colours;
    LookupModel *m_model = nullptr;
    QLineEdit *m_search = nullptr;
    QTableView *m_grid = nullptr;
    int m_chosen = 0;
    int m_doubleTapRow = -1; // the row of a double tap until its release
};

} // namespace hux00002
