// The dialogs the main window shows the user: common file dialogs, message
// boxes and the About box. Tests put scripted answers in their place.
#pragma once

#include <QString>

class QWidget;

namespace tavik {

class UserDialogs {
public:
    virtual ~UserDialogs() = default;
    // A file to open or to save; empty when cancelled. `filter` is a Qt name
    // filter, `suffix` the extension added to a name typed without one ("" none).
    virtual QString open_file(QWidget *parent, const QString &filter, const QString &suffix);
    virtual QString save_file(QWidget *parent, const QString &filter, const QString &suffix);
    // A message with the information icon.
    virtual void tell(QWidget *parent, const QString &text);
    virtual void about(QWidget *parent);
};

} // namespace tavik
