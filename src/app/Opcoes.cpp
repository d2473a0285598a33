// The main window's shell options and the things around them: stay on top, minimise to the tray
// and the tray's restore/minimise toggle, the welcome balloon, the memory display, the logo link,
// the about box and the language box.

#include "app/JanelaConcordix.h"
#include "app/TrayIcon.h"

#include "ui_JanelaConcordix.h"

#include "core/Catalogo.h"
#include "core/Funcoes.h"
#include "core/Ini.h"
#include "core/MemoryText.h"
#include "core/MessageTable.h"
#include "dialogs/Ask.h"
#include "dialogs/FormMultiplos.h"
#include "dialogs/FormSobre.h"
#include "dialogs/ListaArquivosView.h"
#include "workers/ThreadMD5Idioma.h"

#include <QAction>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QTimer>
#include <QUrl>

namespace concordix {

namespace {

const QString kOpcao = QStringLiteral("opcao");
const QString kBemvindo = QStringLiteral("bemvindo");
const QString kFormTopo = QStringLiteral("form_topo");
const QString kMinimizarBandeja = QStringLiteral("minimizar_bandeja");
const QString kJanela = QStringLiteral("janela");
const QString kLargura = QStringLiteral("largura");
const QString kAltura = QStringLiteral("altura");

bool welcomeShown(JanelaConcordix& janela)
{
    return janela.settings().readBool(kOpcao, kBemvindo, false);
}

} // namespace

// ---- Creation steps ------------------------------------------------------------------------

void JanelaConcordix::welcomeOnFirstStart()
{
    if (!welcomeShown(*this))
        welcomeOnceDocked();
    saveSettings();
}

// The balloon points at the icon, so it waits until a tray host has taken the icon in (the icon
// is new at the start, and a tray host may come later or never). It is shown at most once per
// settings file: the mark is written the moment the balloon is up, never before, so a start that
// never saw a tray greets on the next one.
void JanelaConcordix::welcomeOnceDocked()
{
    if (m_welcomeWaiting)
        return;
    if (tray_icone->isDocked()) {
        showBalloon(lerid(Msg::WelcomeTitle), lerid(Msg::WelcomeText));
        m_settings->writeBool(kOpcao, kBemvindo, true);
        return;
    }
    m_welcomeWaiting = true;
    connect(
        tray_icone, &TrayIcon::docked, this,
        [this] {
            m_welcomeWaiting = false;
            if (welcomeShown(*this))
                return;
            welcomeOnceDocked();
            saveSettings();
        },
        Qt::SingleShotConnection);
}

void JanelaConcordix::restoreOptions()
{
    // A box whose state changes runs its handler, which applies the option and writes it back.
    ui->rz_sempre_acima->setChecked(m_settings->readBool(kOpcao, kFormTopo, false));
    ui->rz_minimizar->setChecked(m_settings->readBool(kOpcao, kMinimizarBandeja, true));
    restoreFolderOptions();
    restoreWindowSize();
}

// ---- Window size ----------------------------------------------------------------------------

void JanelaConcordix::restoreWindowSize()
{
    bool wideRead = false;
    bool highRead = false;
    const int wide = m_settings->readString(kJanela, kLargura, QString()).toInt(&wideRead);
    const int high = m_settings->readString(kJanela, kAltura, QString()).toInt(&highRead);
    if (!wideRead || !highRead)
        return;
    // Never below the design's size, and never beyond the screen it opens on (a size saved on
    // a larger monitor would put the window's edges out of reach).
    QSize size = QSize(wide, high).expandedTo(minimumSize());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size()).expandedTo(minimumSize());
    resize(size);
}

void JanelaConcordix::saveWindowSize()
{
    // A maximised or minimised window's size is the screen's or nothing: the size to come back
    // to is the one the user set.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    const QString wide = QString::number(width());
    const QString high = QString::number(height());
    const QString storedWide = m_settings->readString(kJanela, kLargura, QString());
    const QString storedHigh = m_settings->readString(kJanela, kAltura, QString());
    if (storedWide == wide && storedHigh == high)
        return;
    // Nothing stored and the design's size: nothing to remember.
    if (storedWide.isEmpty() && storedHigh.isEmpty() && size() == minimumSize())
        return;
    m_settings->writeString(kJanela, kLargura, wide);
    m_settings->writeString(kJanela, kAltura, high);
    saveSettings();
}

// ---- Options --------------------------------------------------------------------------------

void JanelaConcordix::rz_sempre_acimaClick()
{
    applyStayOnTop();
    m_settings->writeBool(kOpcao, kFormTopo, ui->rz_sempre_acima->isChecked());
    saveSettings();
}

void JanelaConcordix::rz_minimizarClick()
{
    const bool on = ui->rz_minimizar->isChecked();
    setHideOnMinimize(on);
    if (on && !welcomeShown(*this))
        welcomeOnceDocked();
    m_settings->writeBool(kOpcao, kMinimizarBandeja, on);
    saveSettings();
}

void JanelaConcordix::toggleWindow()
{
    if (minimizado) {
        minimizado = false;
        minimizeApp();
        restoreApp();
    } else {
        minimizado = true;
        minimizeApp();
    }
}

void JanelaConcordix::RestaurarMinimizar1Click()
{
    toggleWindow();
}

void JanelaConcordix::tray_iconeLButtonDblClick()
{
    toggleWindow();
}

// ---- Memory display, logo, about box --------------------------------------------------------

void JanelaConcordix::memoria_timeTimer()
{
    // A failed reading leaves the last text in place.
    const Expected<std::uint64_t> bytes = memoria_processo();
    if (bytes)
        ui->memoria_usada->setText(memoryText(*bytes, sizeLocale()));
}

void JanelaConcordix::image_siteClick()
{
    // A desktop without a browser takes the address in silence; the user is told instead of
    // clicking on and on.
    const QUrl site(QStringLiteral(CONCORDIX_WEBSITE));
    if (!QDesktopServices::openUrl(site))
        Ask::warning(this, lerid(Msg::NoBrowser).arg(site.toString()),
                     {QStringLiteral("sem_navegador"), {}});
}

void JanelaConcordix::menu_sobreUpdate()
{
    menu_sobre->setEnabled(Sair1->isEnabled());
    Sobre1->setEnabled(menu_sobre->isEnabled() && !sobre_aberto);
}

void JanelaConcordix::menu_sobreExecute()
{
    if (sobre_aberto)
        return;
    Sobre1->setEnabled(false);
    sobre_aberto = true;
    FormSobre* box = openAboutBox(this);
    connect(box, &QDialog::finished, this, [this] {
        sobre_aberto = false;
        Sobre1->setEnabled(true);
        menu_sobreUpdate();
    });
}

// ---- Language box ---------------------------------------------------------------------------

void JanelaConcordix::idiomasEnter()
{
    index = ui->idiomas->currentIndex();
}

void JanelaConcordix::idiomasChange()
{
    const int previous = index;
    // The item shown on entering the box is the language in force: picking it again changes
    // nothing, so nothing is switched.
    if (previous >= 0 && ui->idiomas->currentIndex() == previous)
        return;
    // The rejected list, the digests and the summary of the last run stay: a switch only
    // re-translates them.
    const QString file = m_settings->readString(QStringLiteral("idiomas_instalados"),
                                               ui->idiomas->currentText(), QString());
    // A value that is not a plain file name reads as absent: it names no language file.
    iniciar_troca_idioma({*this, *this, *this}, languageFilePath(languageFolder(), file));
}

} // namespace concordix
