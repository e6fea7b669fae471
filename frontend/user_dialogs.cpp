#include "user_dialogs.h"

#include "about_box.h"

#include <QFileDialog>
#include <QMessageBox>

namespace tavik {

namespace {

QString run_file_dialog(QWidget *parent, QFileDialog::AcceptMode mode, const QString &filter,
                        const QString &suffix)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

} // namespace

QString UserDialogs::open_file(QWidget *parent, const QString &filter, const QString &suffix)
{
    return run_file_dialog(parent, QFileDialog::AcceptOpen, filter, suffix);
}

QString UserDialogs::save_file(QWidget *parent, const QString &filter, const QString &suffix)
{
    return run_file_dialog(parent, QFileDialog::AcceptSave, filter, suffix);
}

void UserDialogs::tell(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("tavikemu"), text, QMessageBox::Ok, parent);
    box.exec();
}

void UserDialogs::about(QWidget *parent)
{
    AboutBox box(parent);
    box.exec();
}

} // namespace tavik
