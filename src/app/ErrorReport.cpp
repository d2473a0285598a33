#include "app/ErrorReport.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>

namespace concordix {

namespace {
bool g_reportOpen = false;
}

QString describeCurrentException()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void showErrorReport(const QString& text)
{
    std::fprintf(stderr, "Concordix: %s\n", text.toLocal8Bit().constData());
    if (g_reportOpen || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    g_reportOpen = true;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Concordix"), text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("error_report"));
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
    g_reportOpen = false;
}

} // namespace concordix
