// The end of every file the program writes through QSaveFile: the bytes go to
// a temporary beside the target, which replaces the target only when whole.
#pragma once

#include <QSaveFile>
#include <QString>

namespace tavik {

// Flushes what the file still buffers, checks it reached the disk, then
// renames the temporary over the target. False, with the reason in `why`,
// when any step failed: the target is then as it was, and the temporary is
// removed with the QSaveFile.
bool commit_whole(QSaveFile &file, QString *why);

} // namespace tavik
