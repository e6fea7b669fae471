#include "disasm_list.h"

#include <QHeaderView>
#include <QItemSelectionModel>

#include <algorithm>
#include <cstdio>

namespace tavik {

namespace {

struct ColumnDef {
    const char *heading;
    int width;
};
constexpr ColumnDef COLUMNS[COL_COUNT] = {{"b", 18}, {"pc", 40}, {"opcode", 70}, {"asm", 90}, {"comments", 110}};

// Fixed-size texts of the buffer may lack their terminator.
QString field(const char *text, size_t size) { return QString::fromLatin1(text, qsizetype(strnlen(text, size))); }

} // namespace

void DisasmModel::fill(const ndb_dasm_buffer *buf)
{
    beginResetModel();
    buf_ = buf;
    rows_ = buf ? std::clamp(buf->count, 0, NDB_DASM_LINES) : 0;
    marks_.assign(size_t(rows_), 0);
    endResetModel();
}

void DisasmModel::clear() { fill(nullptr); }

void DisasmModel::refresh_row(int row)
{
    if (row < 0 || row >= rows_) return;
    emit dataChanged(index(row, COL_OPCODE), index(row, COL_COMMENTS));
}

void DisasmModel::set_mark(int row, bool on)
{
    if (row < 0 || row >= rows_) return;
    marks_[size_t(row)] = on;
    emit dataChanged(index(row, COL_BPOINT), index(row, COL_BPOINT));
}

QString DisasmModel::text(int row, int column) const
{
    if (!buf_ || row < 0 || row >= rows_) return QString();
    const dasm_entry &e = buf_->entries[row];
    switch (column) {
    case COL_BPOINT: return marks_[size_t(row)] ? QStringLiteral("B") : QString();
    case COL_PC: return QStringLiteral("%1").arg(e.pc, 4, 16, QLatin1Char('0')).toUpper();
    case COL_OPCODE: {
        char bytes[16] = {};
        int n = 0;
        for (int k = 0; k < std::min<int>(e.len, 3); k++) n += std::snprintf(bytes + n, sizeof bytes - size_t(n), "%02X ", e.opcode[k]);
        return QString::fromLatin1(bytes, n);
    }
    case COL_ASM: return field(e.asm_text, sizeof e.asm_text);
    case COL_COMMENTS: return field(e.comments, sizeof e.comments);
    default: return QString();
    }
}

int DisasmModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : rows_; }
int DisasmModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : COL_COUNT; }

QVariant DisasmModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid()) return QVariant();
    if (role == Qt::DisplayRole) return text(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    return QVariant();
}

QVariant DisasmModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= COL_COUNT) return QVariant();
    if (role == Qt::DisplayRole) return QString::fromLatin1(COLUMNS[section].heading);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    return QVariant();
}

DisasmList::DisasmList(QWidget *parent) : QTableView(parent), model_(new DisasmModel(this))
{
    setModel(model_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    // Rows of one fixed height: the list never measures 32768 rows.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 2);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    for (int c = 0; c < COL_COUNT; c++) setColumnWidth(c, COLUMNS[c].width);
}

int DisasmList::mark() const
{
    const QModelIndex cur = selectionModel()->currentIndex();
    return cur.isValid() ? cur.row() : -1;
}

void DisasmList::select_row(int r)
{
    if (r < 0 || r >= model_->rowCount()) return;
    QItemSelectionModel *sel = selectionModel();
    const QModelIndex target = model_->index(r, COL_PC);
    scrollTo(target, QAbstractItemView::EnsureVisible);
    const int previous = mark();
    sel->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
    if (previous < 0)
        sel->clearSelection(); // no previous mark names every row
    else if (previous != r)
        sel->select(model_->index(previous, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    sel->select(target, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

std::vector<int> DisasmList::selected_rows() const
{
    std::vector<int> rows;
    for (const QModelIndex &i : selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

QRect DisasmList::cell_rect(int row, int column) const
{
    QRect r = visualRect(model_->index(row, column));
    return QRect(viewport()->mapTo(this, r.topLeft()), r.size());
}

} // namespace tavik
