#pragma once
// A dialog the user cannot close: Escape, the close box and the window manager's close request
// are all refused while work runs. The program removes it with dismiss(), the only way it goes.

#include <QDialog>

namespace concordix {

class UnclosableDialog : public QDialog
{
    Q_OBJECT
public:
    using QDialog::QDialog;

    // Hides and destroys the dialog at once (after aboutToDismiss); the caller drops every
    // pointer to it.
    void dismiss();

protected:
    // Stops what the dialog drives (timers, animations) before it goes.
    virtual void aboutToDismiss() {}

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    bool m_dismissing = false;
};

} // namespace concordix
