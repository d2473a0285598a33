#pragma once
// The main window: every control the user starts an operation from, the state of runs, the tray
// icon and its operations, and the creation and close sequences. Workers and dialogs reach it
// only through the roles of workers/WindowRoles.h; its controls stay private to it.

#include "core/MessageTable.h"
#include "workers/DigestRoles.h"
#include "workers/OnScreenPause.h"
#include "workers/WindowRoles.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <memory>

class QAction;
class QMenu;
class QPushButton;
class QTimer;

namespace Ui { class JanelaConcordix; }

namespace concordix {

class FileDropReceiver;
class IniBatch;
class FormAbrir;
class TrayIcon;

class JanelaConcordix : public QWidget,
                        public RunPresenter,
                        public WindowTray,
                        public SingleFilePage,
                        public LanguageHost,
                        public DigestPresenter
{
    Q_OBJECT
public:
    explicit JanelaConcordix(QWidget* parent = nullptr);
    ~JanelaConcordix() override;

    // What tests look at of the window's state and parts (the controls themselves are found by
    // object name). The tray menu holds the tray's actions, found by object name as well.
    bool stopAsked() const { return parar; }
    bool isMinimizado() const { return minimizado; }
    bool aboutOpen() const { return sobre_aberto; }
    bool recheckNext() const { return teste_md5; }
    QString fileInHand() const { return arquivo; }
    TrayIcon* trayIcon() const { return tray_icone; }
    QMenu* trayMenu() const { return pop_tray.get(); }
    QTimer* memoryTimer() const { return memoria_time; }
    FileDropReceiver* dropReceiver(int side) const
    {
        return side == 1 ? drag_a_origem : drag_a_destino;
    }

    // "Concordix": the caption of the window and of every message box, and the tray's resting hint.
    static QString applicationTitle();
    // pasta_programa() + "config.ini": every settings read and write of the main window.
    QString settingsFile() const { return m_settingsFile; }
    // The settings of this run, read and written through here (user-interface thread). Reads
    // see every value written in this run that has not reached the file: during the creation
    // sequence, whose writes go to disk as one rewrite at its end, and after a failed write, so
    // the program goes on with its settings in memory.
    IniBatch& settings() override { return *m_settings; }
    // Writes out what settings() holds: at once, or once at the end of the creation sequence
    // while it runs. A failure is reported once: later writes that fail as well are not
    // reported again until one succeeds. What could not be written stays in memory and goes
    // with the next write.
    void saveSettings() override;

    // Tray icon operations (user-interface thread; workers hand their calls over).
    void showBalloon(const QString& title, const QString& text);
    void startAnimation();
    void stopAnimation();
    void setTrayPicture(int index);
    void setTrayHint(const QString& hint);
    // Minimises the application; hides the window as well when the icon is shown and
    // hide-on-minimise is on. Then tray_iconeMinimizeApp runs.
    void minimizeApp() override;
    // Does nothing while the tray menu is open; otherwise shows the window in its normal state
    // (brought to the front when the icon is shown). Then tray_iconeRestoreApp runs.
    void restoreApp() override;
    void switchOffTray();
    void setHideOnMinimize(bool on);
    bool hideOnMinimize() const;

    // The stay-on-top style, changed on the visible window without re-creating it.
    void leaveStayOnTop() override;
    void applyStayOnTop() override; // on top exactly when rz_sempre_acima is checked
    bool isStayingOnTop() const;

    // Single-file verification. `side` is 1 (source) or 2 (destination).
    // Starts a ThreadMD5Unico for `path`; returns at once.
    void startSingleDigest(const QString& path, int side);
    // The path the side's edit names: the path last put there (which the edit shows readably), or
    // what the user typed over it.
    QString sidePath(int side) const;
    void putPathInEdit(int side, const QString& path) override;
    // Shows Msg::DigestLabel, a blank and the digest, and records which path it belongs to.
    void showDigest(int side, const QString& path, const QString& digest,
                    const std::optional<FileIdentity>& identity = std::nullopt) override;
    void reportDigestFailure(int side, const QString& path, const QString& reason) override;
    ProgressSink* openDigestProgress(std::shared_ptr<VerifyControl> control) override;
    void closeDigestProgress() override;
    // Both edits name one file (device and inode): said with Msg::SameFileBothSides, true.
    bool refuseSameFile();
    // The digest the side's label shows for `path`, or an empty text when the label shows none, or
    // one computed from another path.
    QString digestFor(int side, const QString& path) const;
    // Compares the digests both labels hold for the paths in the edits: Msg::FilesEqual or
    // Msg::FilesDiffer. Shows nothing when either side has no digest for its path.
    void giveVerdict() override;

    // Handlers of the single-file tab.
    void bt01Click();
    void bt02Click();
    void bt_verificar01Click();
    void drag_a_origemFMDragDrop(const QStringList& paths, QPoint position);
    void drag_a_destinoFMDragDrop(const QStringList& paths, QPoint position);

    void Sair1Click();
    // Ends the application's event loop at once, asking no window.
    void endEventLoop();

    // Starts a folder verification (re-check mode when teste_md5 is set), unless one is under
    // way.
    void iniciar_verificacao_multipla();

    // The paths the program was started with (a file manager's selection, or a terminal's):
    // two files go to the single-file tab and are both digested; two folders go to the folder
    // tab, and nothing starts until the user presses Verify; one path is the source. Any other
    // mix (more than two, a file with a folder) is told with Msg::OpenOneOrTwo and nothing is
    // filled.
    void openPaths(const QStringList& paths);

    // RunHost: what workers and dialogs reach of the window.
    FolderRequest folderRequest() const override;
    ListaArquivos* rejectedList() override;
    void setRunMenus(RunMenus stage) override;
    void setTrayBusy() override;
    void setTrayAtRest() override;
    void openWait(const QString& title) override;
    void setWaitTitle(const QString& title) override;
    void closeWait() override;
    void openProgress(std::shared_ptr<VerifyControl> control) override;
    ProgressSink* progress() override;
    void closeProgress() override;
    void showSummary(const VerifyReport& report) override;
    std::shared_ptr<VerifyRun> lastRun() const override;
    void keepRun(std::shared_ptr<VerifyRun> run) override;
    void applyLanguage(MessageList table, const QLocale& locale) override;
    QString chosenLanguageName() const override;
    void rowsCopied() override;
    BoxRequest::Button showBox(const BoxRequest& box) override;
    void reportError(const QString& text) override;

    // Digest files of the folder tab (JanelaDigests.cpp): the source folder's digests saved to a
    // file, the destination folder checked against one.
    void bt_salvar_digestsClick();
    void bt_conferir_digestsClick();
    // A digest file among the program's arguments: FILE alone makes the window ready to check the
    // folder holding it (the folder tab, that folder as destination, FILE offered by the check's
    // dialog); FILE and a FOLDER check that folder at once. False when `paths` is no such pair.
    bool openDigestPaths(const QStringList& paths);
    // The file the check's dialog offers first.
    QString digestFileOffered() const { return m_digestFileOffered; }
    void showDigestSummary(const VerifyCounts& counts, const QString& status, bool good,
                           const std::vector<std::pair<QString, qint64>>& more) override;
    void digestCheckShown() override;

    // The on-screen pauses of the runs started from now on (a second each unless set).
    void setPauses(const WindowPauses& pauses) { m_pauses = pauses; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend void traduzir(JanelaConcordix& w, MessageList table);
    friend void carregar_idiomas(JanelaConcordix& w, const QString& languageFolder);

    // State of runs; workers and dialogs see it only through the roles it implements.
    QString arquivo;              // file of the single-file digest being started
    int md5tipo = 1;              // its side: 1 source, 2 destination
    bool parar = false;           // the user asked the folder verification to stop
    bool minimizado = false;
    bool sobre_aberto = false;
    bool teste_md5 = false;       // the next folder verification is a re-check of copied rows
    int index = -1;

    // Non-visual parts. The tray menu has no parent widget, so it stays usable while the window is
    // disabled by a wait or progress dialog.
    TrayIcon* tray_icone = nullptr;
    std::unique_ptr<QMenu> pop_tray;
    QAction* RestaurarMinimizar1 = nullptr;
    QAction* Sobre1 = nullptr; // mirrors menu_sobre
    QAction* N1 = nullptr;
    QAction* Sair1 = nullptr;
    QAction* menu_sobre = nullptr;
    QTimer* memoria_time = nullptr;
    FormAbrir* AbrirDialogo = nullptr;
    FileDropReceiver* drag_a_origem = nullptr;
    FileDropReceiver* drag_a_destino = nullptr;

    // The tray menu's "Restaurar / Minimizar" and the icon's double click.
    void toggleWindow();

    // The controls, by their design names; only this window (and its translation) reaches them.
    std::unique_ptr<Ui::JanelaConcordix> ui;

    // Creation sequence, in order. Its settings writes are gathered and written once at its end;
    // a failed write is reported and the window opens complete all the same. Any other error
    // ends the sequence and goes to the error report.
    void FormCreate();
    void startMemoryDisplay();   // 1
    void showFirstPage();        // 2
    void clearIndicators();      // 3, 5
    void applyTitle();           // 4, 6
    void locateSettings();       // 7, 8
    void loadLanguages();        // 9
    void welcomeOnFirstStart();  // 10
    void welcomeOnceDocked();
    void restoreOptions();       // 11
    void applyOptions();         // 12

    // The window's size: the design's size is the least and the first; the rejected list (and
    // the page around it) takes what the window gains, the other controls keep their places.
    void restoreWindowSize();
    void saveWindowSize();
    // Tool tips and accessible names of the browse buttons, path edits and the drop boxes'
    // squares, in the language in force: a screen reader otherwise reads four buttons alike
    // ("...") and unnamed edits, and the squares say nothing of what their colour means.
    void nameBrowseControls();
    struct DesignPlaces
    {
        QRect page, list, listCaption, copyButton;
    };
    DesignPlaces m_design;
    QTimer* m_sizeSave = nullptr; // a resize is written once the user has let go

    void commitSettings(bool reportNow);
    // Hides the window and every other window of the application that may hide (modal ones
    // stay), and remembers them for showHiddenWindows, which shows them again after the window.
    void hideApplication();
    void showHiddenWindows();
    // A close request by the user during a folder verification: true when it is held back, the
    // stop question being asked (or already waiting) instead.
    bool holdCloseForRun();
    void createTray();
    void chooseFile(int side);
    void dropFiles(const QStringList& paths, int side);
    // An edited path drops the digest shown for the old one; Enter starts the check.
    void connectFileEdits();
    void fileEditChanged(int side);
    // The folder tab's edits take one dropped folder each (anything else: Msg::DropOneFolder).
    void acceptFolderDrops();
    // The folder tab's own option: files only at the destination listed (off by default).
    void restoreFolderOptions();
    void rz_extrasClick();

    // Handlers whose behaviour belongs to other parts of the program.
    void rz_sempre_acimaClick();
    void rz_minimizarClick();
    void RestaurarMinimizar1Click();
    void tray_iconeLButtonDblClick();
    void tray_iconeMinimizeApp();
    void tray_iconeRestoreApp();
    void menu_sobreExecute();
    void menu_sobreUpdate();
    void image_siteClick();
    void memoria_timeTimer();
    void bt_verificar02Click();
    void bt_copiarClick();
    void btu01Click();
    void btu02Click();
    void lista_arquivosDblClick();
    void idiomasEnter();
    void idiomasChange();

    struct SideDigest
    {
        QString path;   // the file the digest was computed from
        QString digest; // 32 upper-case hex digits
        std::optional<FileIdentity> identity; // the file as it was when read
    };
    SideDigest m_digest[2];
    QString m_pathInEdit[2]; // the real path behind the readable text of each edit
    QString m_lastChosenFile;
    QString m_settingsFile;
    std::unique_ptr<IniBatch> m_settings;
    bool m_creating = false;        // the creation sequence runs: writes wait for its end
    bool m_settingsFailing = false; // the last write failed and was reported
    bool m_restoring = false;
    bool m_welcomeWaiting = false; // the welcome balloon waits for the icon to reach a tray
    QList<QPointer<QWidget>> m_hiddenWithApplication;
    // The folder verification under way (its stop control), and whether a close request waits
    // for its stop: the program leaves when the run ends stopped.
    std::shared_ptr<VerifyControl> m_runControl;
    std::shared_ptr<VerifyRun> m_lastRun; // the folder run the list shows (copy and re-check)
    bool m_leaveAfterStop = false;
    WindowPauses m_pauses;

    // Digest files (JanelaDigests.cpp).
    void addDigestButtons();
    void translateDigestButtons();
    void startDigestCheck(const QString& digestFile);
    QPushButton* bt_salvar_digests = nullptr;
    QPushButton* bt_conferir_digests = nullptr;
    QString m_digestFileOffered;
};

// The paths among a program's arguments (the window system's own already taken out), in order:
// "--" ends the options and is left out, as are empty arguments; a relative path is made
// absolute against `currentFolder` (left relative when that is empty), a leading "./" dropped.
// ".." steps are kept: through a link they lead elsewhere than their text says. Names are
// bytes, so one that is not valid UTF-8 still names its file.
QStringList pathsFromArguments(const QList<QByteArray>& arguments, const QByteArray& currentFolder);

} // namespace concordix
