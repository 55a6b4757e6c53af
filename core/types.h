#pragma once
// Shared enumerations of the run, the pages and the message presenter.

enum RunMode {
    Setup = 0,
    Interactive = 1,
    CheckSilent = 2,
    CheckActive = 3,
    Auto = 4
};

enum MessageType {
    Critical = 0,
    Information = 1,
    Question = 2,
    Warning = 3,
    Plain = 4
};

enum PageType {
    StartPage = 1,
    TitlePage = 2,
    SelPage = 5,
    DirPage = 7,
    DnlPage = 8,
    InstPage = 9,
    UListPage = 10,
    UpdatePage = 11
};

enum ButtonState {
    Hidden = 0,
    Enabled = 1,
    Disabled = 2
};
