#pragma once

// Numbers of the language texts. Code names a text by its constant, never by a bare number.
// "%s"/"%d" name the value a text takes; texts without one are shown as they are.
enum class TextId : int {
    // Navigation tree (captions are also compared to find the page of an item)
    TokenGroupItem = 1,     // root item of the token pages
    ChangePinItem = 2,      // item: change PIN page
    CertificatesItem = 3,   // root item of the certificate pages and requests
    UpdateItem = 4,         // root item: software update page
    HomeItem = 5,           // token item when the service gave no menu label
    UnlockPinItem = 26,     // item and group title: reset the PIN with an unlock code
    RenewItem = 40,         // item: renewal request
    CustomerInfoItem = 45,  // item and page title: contact details kept by the service
    DocumentItem = 46,      // item and page title: certification document download
    RevocationItem = 47,    // item no tree build creates (revocation request)

    // Change PIN page
    ChangePinTitle = 6,
    OldPinLabel = 7,
    NewPinLabel = 8,
    ConfirmPinLabel = 9,

    // Certificates page
    CertificatesLoginTitle = 10,  // title while logged out
    PinLabel = 11,
    CertificatesListTitle = 12,  // title while the token's content is listed
    CertificateNode = 13,        // tree item of a certificate; caption of the viewer
    PrivateKeyNode = 14,
    PublicKeyNode = 15,

    // Update page
    UpdateTitle = 16,
    UpdateSizeLabel = 17,
    UpdateStatusLabel = 18,
    UpdateStatusReady = 19,
    UpdateProgressLabel = 20,
    UpdateSizeUnknown = 21,     // size value before the first check
    UpdateSizeNone = 22,        // size value when there is nothing to download
    UpdateStatusFailed = 23,    // status value after a failed update
    UpdateStatusChecking = 24,  // status value while the download area is asked

    PinPrompt = 35,  // caption and label of the PIN prompts

    // PIN messages
    TokenUnreadable = 50,      // no session, or the token information cannot be read
    PinLengthRange = 51,       // %d minimum, %d maximum PIN length
    PinMismatch = 52,          // new PIN and confirmation differ
    PinLocked = 53,            // the PIN (user or SO) has no tries left
    WrongPinTriesLeft = 54,    // the number of tries left is appended to the text
    PinChanged = 55,           // user PIN changed
    NoCertificateChosen = 56,  // view pressed without a certificate selected

    CertificateInstalled = 58,
    CertificateNotInstalled = 59,  // install from a file failed, or the submission failed

    // Update messages
    UpdateServerUnreachable = 60,
    UpdateDownloaded = 61,  // the updater starts next
    UpdateFailed = 62,
    UpToDate = 63,
    UpdateQuestion = 64,  // %s program name; Yes/No

    PinResetDone = 66,          // %s the new user PIN
    SoPinWrongTriesLeft = 67,   // %d SO PIN tries left
    TokenInitialisedDone = 71,  // %s the new user PIN

    TickerText = 74,     // ticker text until the service gives one
    TickerAddress = 75,  // address a ticker click opens until the service gives one

    InstallCertificateQuestion = 80,  // Yes/No before installing a certificate file
    InstallCertificateMenu = 81,      // context menu command of the certificates tree

    Caption = 90,       // caption of the program's message boxes
    AboutCaption = 91,  // caption of the About box

    // Reset PIN page
    RandomNumberGroup = 130,
    TokenSerialLabel = 131,
    RandomNumberLabel = 132,
    UnlockCodeLabel = 134,
    UnlockRefused = 170,     // unlock code or local file unusable
    RandomNumberMade = 172,  // first of four lines telling what to send to the authority
    RandomNumberSend = 173,
    RandomNumberReply = 174,
    RandomNumberUnlock = 175,

    // Buttons
    OkButton = 150,
    CancelButton = 151,
    MakeRandomNumberButton = 152,
    UnlockButton = 153,
    LoginButton = 154,
    ViewButton = 155,
    LogoutButton = 156,
    UpdateButton = 157,
    StopButton = 158,
    DownloadButton = 161,

    // Request forms and service pages
    RequestNotMade = 184,  // key pair or PKCS#10 request could not be made
    EmailMustStartWithLetter = 185,
    RenewalCaption = 190,
    CertificateLabel = 192,  // certificate selection
    ProfileLabel = 194,
    EmailLabel = 195,
    NoCertificateOnToken = 201,
    CertificateNotOnToken = 202,
    PhoneLabel = 221,
    CustomerInfoSaved = 224,
    LocalityLabel = 234,
    ProvinceLabel = 235,
    RegisterItem = 239,  // item and registration form caption
    HolderKindLabel = 240,
    RequiredFieldEmpty = 241,
    ChangeInfoItem = 244,  // item and change-of-information form caption
    JobTitleLabel = 246,
    ValidFromLabel = 247,
    ValidToLabel = 248,
    ReissueCaption = 252,
    ReissueProfileLabel = 253,

    // Token information page
    TokenInfoItem = 260,  // item and page title
    TokenLabelLabel = 262,
    SerialNumberLabel = 263,
    TotalMemoryLabel = 264,
    FreeMemoryLabel = 265,
    MaxPinLengthLabel = 266,
    MinPinLengthLabel = 267,
    HardwareVersionLabel = 268,
    FirmwareVersionLabel = 269,

    RenewalSent = 270,
    RequestNotPossibleYet = 271,  // before the first synchronisation, or after a refusal
    DocumentServiceUnreachable = 274,
    DocumentSaved = 275,
    RenewalServiceUnreachable = 276,
    IssueServiceUnreachable = 277,  // registration and re-issue
    ChangeInfoSent = 278,
    ChangeInfoServiceUnreachable = 279,

    // Holder kinds; 280 and 281 also head the identifier type groups. The kind lists look them
    // up as "280= " / "281= ", the group boxes as "280=" / "281=" (textForKey).
    PersonalKind = 280,
    EnterpriseKind = 281,
    StaffKind = 282,

    // Compensation notice lines
    NoticeCommonName = 284,    // %s common name of the certificate
    NoticeSerialNumber = 285,  // %s its serial number
    NoticeValidTo = 286,       // %s its end of validity
    NoticeReplacement = 287,
    NoticeConfirm = 288,

    PleaseWait = 290,  // wait dialog while a service call runs

    RequestUnlockItem = 300,  // item, form caption and title
    UnlockRequestSent = 301,
    UnlockRequestFailed = 302,
    ContactPhoneLabel = 303,
    ContactEmailLabel = 304,
    ServiceUnreachable = 305,  // the service cannot be reached
    ProfilePlaceholder = 306,
    ProvincePlaceholder = 307,
    ChooseProfile = 308,
    ChooseProvince = 309,
    InstallIssuedQuestion = 310,  // OK/Cancel before installing a certificate from the service
    RequestTypeCaption = 311,
    RequestMethodWithoutCode = 312,  // the other request method; not offered in the list
    RequestMethodWithCode = 313,
    AuthCodeLabel = 314,
    AuthCodeEmpty = 315,
    AuthCodeInvalid = 316,  // not 4 to 20 digits
    NewKeyPairOption = 319,
    BackupKeyOption = 320,
    KeyOptionsGroup = 321,

    // Certificate status appended to a common name as " (%s)"
    StatusGood = 322,
    StatusRevoked = 323,
    StatusUnknown = 324,
    StatusExpired = 325,

    // Subject field labels
    FullNameLabel = 326,    // common name of a person
    CommonNameLabel = 327,  // common name of an organisation
    OrganisationLabel = 328,
    UnitLabel = 329,
    IdCardLabel = 330,          // "CMND" identifier type and number
    PassportLabel = 331,        // "HC"
    TaxCodeLabel = 332,         // "MST"
    BudgetUnitCodeLabel = 333,  // "MNS"

    RequestFormTitle = 340,
    RequestFormNote = 341,
    SendRequestButton = 342,

    NotAvailableYet = 900,  // a form that is not there yet was asked for
    BannerSlogan = 901,     // the line under the program's name in the banner

    // The certification document could not be written to the file the holder chose (%s)
    DocumentNotSavedNoPermission = 930,
    DocumentNotSavedDiskFull = 931,
    DocumentNotSaved = 932,

    // Beside every user PIN field, before the holder types
    PinTriesLeft = 950,     // %d tries left
    PinOneTryLeft = 951,    // the next wrong PIN locks it
    PinFewTriesLeft = 952,  // the token only says some tries were spent
    PinTriesLocked = 953,
    PinFinalTryQuestion = 954,  // Yes/No before the PIN is sent on the final try
    WrongPin = 955,             // refusal when the token gives no count
    VendorModuleNeeded = 956,   // the token module lacks the vendor extension a function needs
};
