// The window's controls as data: one row each, in creation order, with kind, place in twips,
// text, face, colours and tab index. The window builds itself from it; the layout test reads it.
#pragma once

#include <array>
#include <vector>

namespace tarvix::ui {

namespace DesignTable {

// What a control is. A Link is the hidden label that holds the web page's address; the
// ImageList holds the tree's pictures and is not shown, so it has no place and no tab index.
enum class Kind {
    Animation,
    Tree,
    Button,
    Option,
    Check,
    FileList,
    FolderList,
    DriveList,
    TextBox,
    PasswordBox,  // shows "*" for each character
    Label,
    Link,
    ImageList,
};

// Faces stand for the design's fonts; the window decides which font each one is.
enum class Face {
    None,  // the control draws no text
    Window,
    SansBold,
    SerifBold,
    SansUnderlined,
};

enum class Colours {
    None,
    Platform,
    GreenOnDarkGrey,
    GreenOnBlack,
    GreenText,    // no background of its own: the window's picture shows behind
    DarkRedText,  // likewise
    BlueOnPink,
};

// Design units: twips, 1440 to the inch, from the top-left corner of the client area.
struct TwipsRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

inline constexpr int kNoTabIndex = -1;

struct Control {
    const char* name;
    Kind kind;
    TwipsRect place{};
    int tabIndex = kNoTabIndex;
    const char* caption = nullptr;  // UTF-8; nullptr: the control has no text
    Face face = Face::Window;
    Colours colours = Colours::Platform;
    // What a screen reader announces, where the caption does not say it.
    const char* accessibleName = nullptr;
    const char* buddy = nullptr;  // a label's box: the label's mnemonic focuses it
    const char* toolTip = nullptr;
};

inline constexpr std::array kControls{
    Control{.name = "AnimGif1",
            .kind = Kind::Animation,
            .place = {450, 120, 7020, 870},
            .tabIndex = 22,
            .face = Face::None,
            .colours = Colours::None,
            .accessibleName = "Banner: open the web page",
            .toolTip = "Click here to get more informations."},
    Control{.name = "TreeView1",
            .kind = Kind::Tree,
            .place = {4440, 2640, 3375, 2535},
            .tabIndex = 15,
            .accessibleName = "Remote folders"},
    Control{.name = "Command1",
            .kind = Kind::Button,
            .place = {3600, 4440, 735, 375},
            .tabIndex = 21,
            .caption = "Exit",
            .face = Face::SansBold},
    Control{.name = "cmdConnect",
            .kind = Kind::Button,
            .place = {120, 1590, 1335, 375},
            .tabIndex = 20,
            .caption = "Connect",
            .face = Face::SerifBold},
    Control{.name = "optAscii",
            .kind = Kind::Option,
            .place = {6000, 2040, 855, 195},
            .tabIndex = 19,
            .caption = "Ascii",
            .colours = Colours::GreenOnDarkGrey},
    Control{.name = "optBin",
            .kind = Kind::Option,
            .place = {6000, 1800, 855, 195},
            .tabIndex = 18,
            .caption = "Binary",
            .colours = Colours::GreenOnDarkGrey},
    Control{.name = "cmdPut",
            .kind = Kind::Button,
            .place = {3600, 2640, 735, 495},
            .tabIndex = 17,
            .caption = ">>>>",
            .face = Face::SansBold,
            .accessibleName = "Upload"},
    Control{.name = "cmdGet",
            .kind = Kind::Button,
            .place = {3600, 3240, 735, 495},
            .tabIndex = 16,
            .caption = "<<<<",
            .face = Face::SansBold,
            .accessibleName = "Download"},
    Control{.name = "File1",
            .kind = Kind::FileList,
            .place = {1800, 3000, 1695, 2040},
            .tabIndex = 14,
            .colours = Colours::GreenOnBlack,
            .accessibleName = "Local files"},
    Control{.name = "Dir1",
            .kind = Kind::FolderList,
            .place = {120, 3000, 1695, 2115},
            .tabIndex = 13,
            .colours = Colours::GreenOnBlack,
            .accessibleName = "Local folders"},
    Control{.name = "Drive1",
            .kind = Kind::DriveList,
            .place = {120, 2640, 3375, 315},
            .tabIndex = 12,
            .accessibleName = "Local drive"},
    Control{.name = "chkPassive",
            .kind = Kind::Check,
            .place = {6000, 1560, 1815, 195},
            .tabIndex = 11,
            .caption = "Passive FTP syntax",
            .colours = Colours::GreenOnDarkGrey},
    Control{.name = "cmdDisconnect",
            .kind = Kind::Button,
            .place = {120, 2040, 1335, 375},
            .tabIndex = 10,
            .caption = "Disconnect",
            .face = Face::SerifBold},
    Control{.name = "txtPassword",
            .kind = Kind::PasswordBox,
            .place = {3240, 2280, 1815, 285},
            .tabIndex = 9,
            .caption = "",
            .accessibleName = "Password"},
    Control{.name = "txtUser",
            .kind = Kind::TextBox,
            .place = {3240, 1920, 1815, 285},
            .tabIndex = 7,
            .caption = "",
            .accessibleName = "User Name"},
    Control{.name = "txtServer",
            .kind = Kind::TextBox,
            .place = {3240, 1560, 2655, 285},
            .tabIndex = 4,
            .caption = "",
            .accessibleName = "FTP Server Name"},
    Control{.name = "cmdClosehOpen",
            .kind = Kind::Button,
            .place = {1560, 1080, 1335, 375},
            .tabIndex = 3,
            .caption = "Close Session",
            .face = Face::SerifBold},
    Control{.name = "txtProxy",
            .kind = Kind::TextBox,
            .place = {6120, 1080, 1695, 315},
            .tabIndex = 1,
            .caption = "",
            .accessibleName = "TIS Compatible Proxy"},
    Control{.name = "cmdInternetOpen",
            .kind = Kind::Button,
            .place = {120, 1080, 1335, 375},
            .tabIndex = 0,
            .caption = "Start Session",
            .face = Face::SerifBold},
    Control{.name = "lblURL1",
            .kind = Kind::Link,
            .place = {0, 0, 3015, 255},
            .tabIndex = 23,
            .caption = "http://www.example.com/click.htm",
            .face = Face::SansUnderlined,
            .colours = Colours::BlueOnPink},
    Control{.name = "ImageList1",
            .kind = Kind::ImageList,
            .face = Face::None,
            .colours = Colours::None},
    Control{.name = "label4",
            .kind = Kind::Label,
            .place = {1560, 2290, 855, 255},
            .tabIndex = 8,
            .caption = "Password:",
            .face = Face::SansBold,
            .colours = Colours::GreenText,
            .buddy = "txtPassword"},
    Control{.name = "Label3",
            .kind = Kind::Label,
            .place = {1560, 1920, 1335, 255},
            .tabIndex = 6,
            .caption = "User Name:",
            .face = Face::SansBold,
            .colours = Colours::GreenText,
            .buddy = "txtUser"},
    Control{.name = "Label2",
            .kind = Kind::Label,
            .place = {1560, 1580, 1695, 255},
            .tabIndex = 5,
            .caption = "FTP Server Name:",
            .face = Face::SansBold,
            .colours = Colours::GreenText,
            .buddy = "txtServer"},
    Control{.name = "Label1",
            .kind = Kind::Label,
            .place = {3120, 1160, 3015, 255},
            .tabIndex = 2,
            .caption = "TIS Compatible Proxy (No CERN):",
            .face = Face::SansBold,
            .colours = Colours::DarkRedText,
            .buddy = "txtProxy"},
};

// The tree's pictures, in the image list's order, by the keys its nodes name them with.
inline constexpr std::array kTreePictures{"open", "closed", "leaf", "root"};

// Whether the keyboard can reach a control of this kind: labels never take the focus, and the
// image list is no control on the screen.
constexpr bool takesFocus(Kind kind) {
    return kind != Kind::Label && kind != Kind::Link && kind != Kind::ImageList;
}

// The controls the keyboard reaches, by increasing tab index.
std::vector<const Control*> tabOrder();

}  // namespace DesignTable

}  // namespace tarvix::ui
