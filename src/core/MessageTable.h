#pragma once
// The numbered message table of the current language. It is an immutable list published whole
// behind a shared pointer: a reader (any thread) keeps the snapshot it took, so it never sees a
// half-filled table while a language is applied.

#include <QString>
#include <QStringList>

#include <memory>

namespace concordix {

// The messages by name. A value is the message's number, the key "M<n>" of section "traducao" in
// every language file: a value is never changed nor reused, a new message takes the next number.
// Each built-in text (MessageTable::fallback) has exactly one name. "%1", "%2" are the places
// QString::arg fills.
enum class Msg : int {
    SingleFileTab = 0,                // tab01's caption
    FoldersTab = 1,                   // tab02's caption
    OptionsGroup = 2,                 // the options group
    LanguageLabel = 3,                // the language box's label
    AlwaysOnTopOption = 4,            // the stay-on-top option
    FoldersGroup = 5,                 // the folder group
    SourceFolderLabel = 6,
    DestinationFolderLabel = 7,
    IncludeSubfoldersOption = 8,      // the option to walk sub-folders
    VerifyButton = 9,                 // both verify buttons
    RejectedListLabel = 10,           // the rejected list's label
    CopyRejectedButton = 11,          // the copy button
    FileLabel = 12,                   // file group, list's name column, details
    SourceFileLabel = 13,             // also the details' source label
    DestinationFileLabel = 14,        // also the details' destination label
    DragDropHint = 15,                // the drop boxes' hint
    ChooseFolderTitle = 16,           // the folder picker's title
    CopyAgainQuestion = 17,           // asks before the rejected files are copied again
    NothingToCopy = 18,               // no row of kind KindDiffers: nothing the copy would write
    RejectedListEmpty = 19,
    FilesNeeded = 20,                 // the single-file page lacks a path
    FilesEqual = 21,                  // single-file verdict
    FilesDiffer = 22,                 // single-file verdict
    FoldersNeeded = 23,               // a folder path is empty
    SameFolder = 24,
    DropOneFile = 25,
    WelcomeText = 26,                 // the welcome balloon's text
    AboutVersion = 27,
    AboutDate = 28,
    AboutMaker = 29,
    AboutWebSite = 30,
    AboutLicence = 31,
    AboutThanks = 32,
    KindDiffers = 33,                 // kind of a row: the digests differ
    PreparingCopy = 34,               // the wait dialog of the copy
    CopyingFile = 35,                 // the copy's wait title, the file name after it
    RecheckQuestion = 36,             // asks, once copied, to verify again
    DigestingFile = 37,               // single-file phase; a blank and the name follow
    VerifyingFiles = 38,              // the folder run's phase and the tray's hint
    SourceDigestFailed = 39,          // no path nor reason: the window shows ...Why
    DigestLabel = 40,                 // the digest labels; a blank and the digest after it
    DestinationDigestFailed = 41,     // no path nor reason: the window shows ...Why
    VerifyingFile = 42,               // progress file line; a blank and the name follow
    ListingFiles = 43,
    ProcessedLabel = 44,
    StopQuestion = 45,                // the stop question of a paused run
    KindMissing = 46,                 // kind of a row: not at the destination
    KindUnreadable = 47,              // kind of a row: a side could not be read
    RunStopped = 48,
    SomeRejected = 49,                // red status
    AllApproved = 50,                 // green status
    SummaryTitle = 51,                // the summary's title and balloon title
    ProgressTitle = 52,               // the progress dialog's title
    MinimizeToTrayButton = 53,        // the progress dialog's button
    StopButton = 54,                  // the progress dialog's button
    OkButton = 55,
    CancelButton = 56,
    MinimizeToTrayOption = 57,        // the main window's option
    KindColumn = 58,                  // the list's kind column
    AllFilesFilter = 59,              // the open dialog's filter
    RestoreMinimizeEntry = 60,        // tray menu
    About = 61,                       // tray menu and the about window's title
    QuitEntry = 62,                   // tray menu
    WelcomeTitle = 63,                // the welcome balloon's title
    Stopping = 64,                    // the progress dialog once a stop was asked
    MemoryInUseLabel = 65,
    LanguageSwitchQuestion = 66,      // asks before a switch empties the rejected list
    ContactPrompt = 67,               // the translator line of the about window
    TranslatorLabel = 68,
    EmailLabel = 69,
    VisitWebSiteHint = 70,            // the logo's tool tip (shown as written)
    NoFilesInSource = 71,
    TotalFiles = 72,
    StatusLabel = 73,
    DigestsEqual = 74,                // summary line: files whose digests agree
    ShowHiddenOption = 75,            // the pickers' option
    CopyFailedCount = 76,             // the copy's failure report; %1 the count of files
    OpenTitle = 77,                   // the open dialog's title
    Rate = 78,                        // throughput; %1 bytes per second
    TimeLeft = 79,                    // %1 the time left
    BytesRead = 80,                   // bytes read; %1 of %2
    CopyPathsEntry = 81,              // rejected list's context menu
    OpenFileFolderEntry = 82,         // rejected list's context menu
    SaveListAsCsvEntry = 83,          // context menu; also the save dialog's title
    ListSaveFailed = 84,              // the list could not be saved
    OpenOneOrTwo = 85,                // more than one source and one destination
    DropOneFolder = 86,               // a folder edit takes one dropped folder
    ExtrasOption = 87,                // the option to list files only at the destination
    KindExtra = 88,                   // kind of a row: only at the destination
    KeptFromBefore = 89,              // marks a row a re-check kept from the run before
    SourceFolderUnusable = 90,        // %1 the folder, %2 the reason
    DestinationFolderUnusable = 91,   // %1 the folder, %2 the reason
    DestinationIsSource = 92,         // reason: the destination is the source file
    ReasonLabel = 93,                 // the details' reason label
    UnreadableAndFolders = 94,        // unreadable files %1 (+ %2 unlisted folders)
    ReadFromDeviceOption = 95,        // the option to read the copy from the device
    CopyReadLabel = 96,               // summary line: how the copy was read
    AllReadFromDevice = 97,
    SomeNotReadFromDevice = 98,       // %1 files of %2, a line per way of reading follows
    ReadFromMemory = 99,              // %1 files in file system %2
    ReadCachedAsAsked = 100,          // %1 files in file system %2
    ReadCachedPagesStayed = 101,      // %1 files in file system %2
    ReadCachedUnconfirmed = 102,      // %1 files in file system %2
    SubfoldersLeftOut = 103,          // summary line: sub-folders left out
    ApprovedSubfoldersLeftOut = 104,  // amber status
    PathColumn = 105,                 // the list's path column
    SourceSide = 106,                 // suffix of an unreadable row: the source failed
    DestinationSide = 107,            // suffix of an unreadable row: the destination failed
    ShowSummaryEntry = 108,           // rejected list's context menu
    NoFileManager = 109,              // %1 the folder
    ListSaved = 110,                  // %1 the file, %2 the rows
    StopAndCloseQuestion = 111,       // asks whether to stop a run and close the program
    NoBrowser = 112,                  // %1 the address
    ChooseSourceFile = 113,           // browse buttons' tool tips and accessible names
    ChooseDestinationFile = 114,
    ChooseSourceFolder = 115,
    ChooseDestinationFolder = 116,
    SourceFilePath = 117,             // path edits' tool tips and accessible names
    DestinationFilePath = 118,
    SourceFolderPath = 119,
    DestinationFolderPath = 120,
    DropBoxHint = 121,                // the drop boxes' square
    SameFileBothSides = 122,          // one file as both sides of the single-file page
    SourceDigestFailedWhy = 123,      // %1 the path, %2 the reason
    DestinationDigestFailedWhy = 124, // %1 the path, %2 the reason
    RateAndFiles = 125,               // throughput; %1 bytes and %2 files per second
    CopyNoWritePermission = 126,      // why a copy was left as it was
    CopyLinkAtDestination = 127,
    CopyLinkOnTheWay = 128,
    CopySameFile = 129,
    CopyNotAFile = 130,
    CopyNoSpace = 131,
    CopyLocked = 132,
    SaveDigestsButton = 133,          // the folder tab's digest buttons
    CheckDigestsButton = 134,
    SaveDigestsTitle = 135,           // their file dialogs' titles
    CheckDigestsTitle = 136,
    KindMalformed = 137,              // kind of a row: a digest file's bad line
    DigestFileFilter = 138,           // their file dialogs' filters
    AnyFileFilter = 139,
    DigestsWritten = 140,             // summary line
    MalformedLines = 141,             // summary line
    AllDigestsSaved = 142,            // status of a save
    SomeDigestsMissing = 143,         // status of a save
    DigestFileWriteFailed = 144,      // %1 the reason
    DigestFileUnreadable = 145,       // %1 the file, %2 the reason
    DigestFileNoValidLine = 146,      // %1 the file
    SourceFolderNeeded = 147,         // before a save
    DestinationFolderNeeded = 148,    // before a check
    DigestingFiles = 149,             // phase of a save
    CheckingFiles = 150,              // phase of a check
    FolderUnusable = 151,             // %1 the folder, %2 the reason
};
// The number of messages: of built-in texts, and of keys "M0" up in a complete language file.
inline constexpr int kMessageCount = int(Msg::FolderUnusable) + 1;

using MessageList = std::shared_ptr<const QStringList>;

class MessageTable
{
public:
    // The table now in force (never null; empty before the first language is applied).
    static MessageList current();
    // Replaces the table whole.
    static void publish(MessageList table);
    // Builds a table from section "traducao" of a language file: entry i is key "M<i>" with
    // every "|" replaced by "\r\n"; its length is the number of keys in the section.
    static MessageList load(const QString& languageFile);
    // The built-in text of message n, used where the table holds no entry n.
    static QString fallback(int n);
    static QString fallback(Msg m) { return fallback(int(m)); }
};

// Message n of the current table; a read past the end of the table never fails (fallback text).
// Code that computes a number (a loop over the whole table) calls it with the number.
QString lerid(int n);
inline QString lerid(Msg m)
{
    return lerid(int(m));
}

} // namespace concordix
