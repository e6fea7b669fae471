#include "save_file_commit.h"

namespace tavik {

bool commit_whole(QSaveFile &file, QString *why)
{
    // commit() writes out the buffered tail itself, but when that last write
    // is cut short (a full disk, the file size limit) it renames the short
    // temporary over the target all the same: the flush is made and checked
    // here first.
    if (!file.flush()) {
        *why = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *why = file.errorString();
        return false;
    }
    return true;
}

} // namespace tavik
