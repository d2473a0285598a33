/*
 * Drops Escape, turns down close events and empties reject(), so the user's attempts to close the
 * dialog have no effect; dismiss() raises the flag that makes closeEvent() stop refusing.
 */
#include "dialogs/UnclosableDialog.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace concordix {

void UnclosableDialog::dismiss()
{
    m_dismissing = true;
    aboutToDismiss();
    hide();
    // The dialog must have been created with new, and nothing may touch a member past this point.
    delete this;
}

void UnclosableDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void UnclosableDialog::closeEvent(QCloseEvent* event)
{
    if (!m_dismissing)
        event->ignore();
}

void UnclosableDialog::reject()
{
    // QDialog would hide the dialog; only dismiss() removes it.
}

} // namespace concordix
