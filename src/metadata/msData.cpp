// Maker-note recognition, the maker tables, the maker directory walk and the decoders of packed
// Nikon and Canon values.
#include "msData.h"

#include <cmath>
#include <cstring>

namespace {

// Each row holds a tag, its name, a description, a list of value codes, a decoder and whether that
// decoder adds entries of its own. findRow searches the rows one by one and takes the first row
// with a matching tag, so row order does not matter. The walk drops rows named "Skip" in any case.
// An empty description falls back to the name.
constexpr TMakerRow NikonRows[] = {
    {0x0001, "FamilyID", "Family ID", "", nullptr, false},
    {0x0002, "ISOSpeed", "ISO Speed", "", nullptr, false},
    {0x0003, "ColorMode", "Color Mode", "", nullptr, false},
    {0x0004, "Quality", "", "", nullptr, false},
    {0x0005, "WhiteBalance", "White Balance", "", nullptr, false},
    {0x0006, "ImageSharpening", "Image Sharpening", "", nullptr, false},
    {0x0007, "FocusMode", "Focus Mode", "", nullptr, false},
    {0x0008, "FlashSetting", "Flash Setting", "", nullptr, false},
    {0x0009, "AutoFlashMode", "Auto Flash Mode", "", nullptr, false},
    {0x000A, "Skip", "", "", nullptr, false},
    {0x000B, "WhiteBiasValue", "White Bias Value", "", nullptr, false},
    {0x000F, "DigitalZoom", "Digital Zoom", "", nullptr, false},
    {0x0010, "Skip", "", "", nullptr, false},
    {0x0011, "Skip", "", "", nullptr, false},
    {0x0080, "ImageAdjustment", "Image Adjustment", "", nullptr, false},
    {0x0081, "ImageAdjustment", "Image Adjustment", "", nullptr, false},
    {0x0082, "Adapter", "", "", nullptr, false},
    {0x0084, "LensInformation", "Lens information", "", NikonLens, false},
    {0x0085, "ManualFocusDistance", "Manual Focus Distance", "", nullptr, false},
    {0x0086, "DigitalZoom", "Digital Zoom", "", nullptr, false},
    {0x0088, "FocusArea", "Focus Area", "", nullptr, false},
    {0x0089, "Mode", "", "", nullptr, false},
    {0x008D, "ColorMode", "Color Mode", "", NikonColorMode, false},
    {0x008F, "SceneMode", "Scene Mode", "", nullptr, false},
    {0x0092, "HueAdjustment", "Hue Adjustment", "", nullptr, false},
    {0x0094, "Saturation", "", "", nullptr, false},
    {0x0095, "NoiseReduction", "Noise Reduction", "", nullptr, false},
    {0x0F00, "Skip", "", "", nullptr, false},
};

// Rows with a non-empty code list lose any non-string value that formats to blank text, because
// the walk skips it.
constexpr TMakerRow NikonOldRows[] = {
    {0x0002, "FamilyID", "", "", nullptr, false},
    {0x0003, "Quality", "", "1:Vga Basic,2:Vga Normal,3:Vga Fine,4:SXGA Basic,5:SXGA Normal,6:SXGA Fine,10:2 Mpixel Basic,11:2 Mpixel Normal,12:2 Mpixel Fine", nullptr, false},
    {0x0004, "ColorMode", "", "1:Color,2:Monochrome", nullptr, false},
    {0x0005, "ImageAdjustment", "", "0:Normal,1:Bright+,2:Bright-,3:Contrast+,4:Contrast-", nullptr, false},
    {0x0006, "ISOSpeed", "", "0:ISO80,2:ISO160,4:ISO320,5:ISO100", nullptr, false},
    {0x0007, "WhiteBalance", "", "0:Auto,1:Preset,2:Daylight,3:Incandescense,4:Fluorescence,5:Cloudy,6:SpeedLight", nullptr, false},
    {0x0008, "Focus", "", "", nullptr, false},
    {0x0009, "Skip", "", "", nullptr, false},
    {0x000A, "DigitalZoom", "", "", nullptr, false},
    {0x000B, "Converter", "", "0:Not used,1:Used", nullptr, false},
    {0x0F00, "Skip", "", "", nullptr, false},
};

// Tag 0x0F00 sits among the lower tags. The search is linear, so this placement changes nothing.
constexpr TMakerRow OlympusRows[] = {
    {0x0200, "SpecialMode", "", "", nullptr, false},
    {0x0201, "JpegQual", "", "1:SQ,2:HQ,3:SHQ,4:Raw", nullptr, false},
    {0x0202, "Macro", "", "0:Normal,1:Macro", nullptr, false},
    {0x0203, "Skip", "", "", nullptr, false},
    {0x0204, "DigiZoom", "Digital Zoom Ratio", "", nullptr, false},
    {0x0205, "Skip", "", "", nullptr, false},
    {0x0206, "Skip", "", "", nullptr, false},
    {0x0207, "Firmware", "", "", nullptr, false},
    {0x0208, "PictInfo", "Picture Info", "", nullptr, false},
    {0x0209, "CameraID", "Camera ID", "", nullptr, false},
    {0x0F00, "Skip", "", "", nullptr, false},
    {0x1004, "FlashMode", "Flash Mode", "", nullptr, false},
    {0x1006, "Bracket", "", "", nullptr, false},
    {0x100B, "FocusMode", "Focus Mode", "", nullptr, false},
    {0x100C, "FocusDistance", "Focus Distance", "", nullptr, false},
    {0x100D, "Zoom", "", "", nullptr, false},
    {0x100E, "MacroFocus", "Macro Focus", "", nullptr, false},
    {0x100F, "Sharpness", "", "", nullptr, false},
    {0x1011, "ColorMatrix", "Color Matrix", "", nullptr, false},
    {0x1012, "BlackLevel", "Black Level", "", nullptr, false},
    {0x1015, "WhiteBalance", "White Balance", "", nullptr, false},
    {0x1017, "RedBias", "Red Bias", "", nullptr, false},
    {0x1018, "BlueBias", "Blue Bias", "", nullptr, false},
    {0x101A, "SerialNumber", "", "", nullptr, false},
    {0x1023, "FlashBias", "Flash Bias", "", nullptr, false},
    {0x1029, "Contrast", "", "", nullptr, false},
    {0x102A, "SharpnessFactor", "Sharpness Factor", "", nullptr, false},
    {0x102B, "ColorControl", "Color Control", "", nullptr, false},
    {0x102C, "ValidBits", "Valid Bits", "", nullptr, false},
    {0x102D, "Coring", "Coring Filter", "", nullptr, false},
    {0x102E, "FinalWidth", "Final Width", "", nullptr, false},
    {0x102F, "FinalHeight", "Final Height", "", nullptr, false},
    {0x1034, "CompressionRatio", "Compression Ratio", "", nullptr, false},
};

// Most tags from 0x000E up are listed only so that they are skipped. A tag with no row at all is
// dropped in the same way.
constexpr TMakerRow CasioRows[] = {
    {0x0001, "RecordingMode", "", "1:Single Shutter,2:Panorama,3:Night Scene,4:Portrait,5:Landscape", nullptr, false},
    {0x0002, "Quality", "", "1:Economy,2:Normal,3:Fine", nullptr, false},
    {0x0003, "FocusingMode", "", "2:Macro,3:Auto Focus,4:Manual Focus,5:Infinity", nullptr, false},
    {0x0004, "FlashMode", "", "1:Auto,2:On,3:Off,4:Red Eye Reduction", nullptr, false},
    {0x0005, "FlashIntensity", "", "11:Weak,13:Normal,15:Strong", nullptr, false},
    {0x0006, "ObjectDistance", "", "", nullptr, false},
    {0x0007, "WhiteBalance", "", "1:Auto,2:Tungsten,3:Daylight,4:Fluorescent,5:Shade,129:Manual", nullptr, false},
    {0x0008, "Skip", "", "", nullptr, false},
    {0x0009, "Skip", "", "", nullptr, false},
    {0x000A, "DigitalZoom", "", "65536:Off,65537:2X Digital Zoom", nullptr, false},
    {0x000B, "Sharpness", "", "0:Normal,1:Soft,2:Hard", nullptr, false},
    {0x000C, "Contrast", "", "0:Normal,1:Low,2:High", nullptr, false},
    {0x000D, "Saturation", "", "0:Normal,1:Low,2:High", nullptr, false},
    {0x000E, "Skip", "", "", nullptr, false},
    {0x000F, "Skip", "", "", nullptr, false},
    {0x0010, "Skip", "", "", nullptr, false},
    {0x0011, "Skip", "", "", nullptr, false},
    {0x0012, "Skip", "", "", nullptr, false},
    {0x0013, "Skip", "", "", nullptr, false},
    {0x0014, "CCDSensitivity", "", "64:Normal,125:+1.0,250:+2.0,244:+3.0,80:Normal,100:High", nullptr, false},
    {0x0015, "Skip", "", "", nullptr, false},
    {0x0016, "Skip", "", "", nullptr, false},
    {0x0017, "Skip", "", "", nullptr, false},
    {0x0018, "Skip", "", "", nullptr, false},
    {0x0019, "Skip", "", "", nullptr, false},
    {0x001A, "Skip", "", "", nullptr, false},
};

// 0x2013 comes before 0x2012 here, which is harmless under the linear search. The tab at the start
// of the 0x0E00 description is stored in the entry as it stands.
constexpr TMakerRow CasioQvcRows[] = {
    {0x0002, "ThumbnailDimensions", "Thumbnail Dimensions", "", nullptr, false},
    {0x0003, "ThumbnailSize", "Thumbnail Size", "", nullptr, false},
    {0x0004, "ThumbnailOffset", "Thumbnail OffSet", "", nullptr, false},
    {0x0008, "Quality", "", "1:Fine,2:Super Fine", nullptr, false},
    {0x0009, "ImageSize", "", "0:640 x 480,4:1600 x 1200,5:2048 x 1536,20:2288 x 1712,21:2592 x 1944,22:2304 x 1728,36:3008 x 2008", nullptr, false},
    {0x000D, "FocusMode", "", "0:Normal,1:Macro", nullptr, false},
    {0x0014, "IsoSensitivity", "", "3:50,4:64,6:100,9:200", nullptr, false},
    {0x0019, "WhiteBalance", "", "0:Auto,1:Daylight,2:Shade,3:Tungsten,4:Fluorescent,5:Manual", nullptr, false},
    {0x001D, "FocalLength", "Focal Length (.1 mm)", "", nullptr, false},
    {0x001F, "Saturation", "", "0:-1,1:Normal,2:+1", nullptr, false},
    {0x0020, "Contrast", "", "0:-1,1:Normal,2:+1", nullptr, false},
    {0x0021, "Sharpness", "", "0:-1,1:Normal,2:+1", nullptr, false},
    {0x0E00, "PIM", "\tPrint Image Matching Info", "", nullptr, false},
    {0x2000, "Skip", "", "", nullptr, false},
    {0x2001, "Skip", "", "", nullptr, false},
    {0x2002, "Skip", "", "", nullptr, false},
    {0x2003, "Skip", "", "", nullptr, false},
    {0x2011, "WhiteBalanceBias", "White Balance Bias", "", nullptr, false},
    {0x2013, "Skip", "", "", nullptr, false},
    {0x2012, "WhiteBalance", "White Balance", "0:Manual,1:Auto,4:Flash,12:Flash", nullptr, false},
    {0x2021, "Skip", "", "", nullptr, false},
    {0x2022, "ObjectDistance", "Object Distance (mm)", "", nullptr, false},
    {0x2023, "Skip", "", "", nullptr, false},
    {0x2031, "Skip", "", "", nullptr, false},
    {0x2032, "Skip", "", "", nullptr, false},
    {0x2033, "Skip", "", "", nullptr, false},
    {0x2034, "FlashDistance", "Flash Distance", "", nullptr, false},
    {0x3000, "RecordMode", "Record Mode", "2:Normal", nullptr, false},
    {0x3001, "SelfTimer", "Self Timer", "0:Off,1:On", nullptr, false},
    {0x3002, "Quality", "", "1:Economy,2:Normal,3:Fine", nullptr, false},
    {0x3003, "FocusMode", "Focus Mode", "1:Fixed,3:Auto Focus,6:Multi-Area Auto Focus", nullptr, false},
    {0x3005, "Skip", "", "", nullptr, false},
    {0x3006, "TimeZone", "Time Zone", "", nullptr, false},
    {0x3007, "BestshotMode", "Bestshot Mode", "0:Off,1:On", nullptr, false},
    {0x3011, "Skip", "", "", nullptr, false},
    {0x3012, "Skip", "", "", nullptr, false},
    {0x3013, "Skip", "", "", nullptr, false},
    {0x3014, "CCDSensitivity", "CCD Sensitivity", "", nullptr, false},
    {0x3015, "ColorMode", "Color Mode", "0:Off,1:On", nullptr, false},
    {0x3016, "Enhancement", "", "0:Off,1:On", nullptr, false},
    {0x3017, "Filter", "", "0:Off,1:On", nullptr, false},
    {0x3018, "Skip", "", "", nullptr, false},
    {0x3019, "Skip", "", "", nullptr, false},
    {0x301A, "Skip", "", "", nullptr, false},
    {0x301B, "Skip", "", "", nullptr, false},
};

// These rows are read with Fuji's fixed layout: offsets count from the note's start, and the byte
// order is little-endian.
constexpr TMakerRow FujiRows[] = {
    {0x0000, "Version", "", "", nullptr, false},
    {0x1000, "Quality", "", "", nullptr, false},
    {0x1001, "Sharpness", "", "1:Soft,2:Soft,3:Normal,4:Hard,5:Hard", nullptr, false},
    {0x1002, "WhiteBalance", "", "0:Auto,256:Daylight,512:Cloudy,768:DaylightColor-fluorescence,769:DaywhiteColor-fluorescence,770:White-fluorescence,1024:Incandenscense,3840:Custom white balance.", nullptr, false},
    {0x1003, "Color", "", "0:Normal,256:High,512:Low", nullptr, false},
    {0x1004, "Tone", "", "0:Normal,256:High,512:Low", nullptr, false},
    {0x1010, "FlashMode", "", "0:Auto,1:On,2:Off,3:Red-eye reduction", nullptr, false},
    {0x1011, "FlashStrength", "", "", nullptr, false},
    {0x1020, "Macro", "", "0:Off,1:On", nullptr, false},
    {0x1021, "Focusmode", "", "0:Auto Focus,1:Manual Focus", nullptr, false},
    {0x1030, "SlowSync", "", "0:Off,1:On", nullptr, false},
    {0x1031, "PictureMode", "", "0:Auto,1:Portrait scene,2:Landscape scene,4:Sports scene,5:Night scene,6:Program AE,256:Aperture prior AE,512:Shutter prior AE,768:Manual exposure", nullptr, false},
    {0x1032, "Skip", "", "", nullptr, false},
    {0x1100, "ContTake/Bracket", "", "0:Off,1:On", nullptr, false},
    {0x1200, "Skip", "", "", nullptr, false},
    {0x1300, "BlurWarning", "", "0:No blur warning,1:Blur warning", nullptr, false},
    {0x1301, "FocusWarning", "", "0:Auto Focus good,1:Out of focus", nullptr, false},
    {0x1302, "AEWarning", "", "0:AE good,1:Over exposure", nullptr, false},
};

// The three decoder rows set the adds-entries flag. The walk therefore discards what their
// decoders return and keeps the formatted list as the entry's value. The decoders add their own
// per-item entries.
constexpr TMakerRow CanonRows[] = {
    {0x0000, "Skip", "", "", nullptr, false},
    {0x0001, "ExposureInfo1", "", "", CanonCameraSettings, true},
    {0x0002, "Skip", "", "", nullptr, false},
    {0x0003, "Skip", "", "", nullptr, false},
    {0x0004, "ExposureInfo2", "", "", CanonShotInfo, true},
    {0x0006, "ImageType", "", "", nullptr, false},
    {0x0007, "FirmwareVersion", "", "", nullptr, false},
    {0x0008, "ImageNumber", "", "", nullptr, false},
    {0x0009, "OwnerName", "", "", nullptr, false},
    {0x000A, "Skip", "", "", nullptr, false},
    {0x000B, "Skip", "", "", nullptr, false},
    {0x000C, "CameraSerialNumber", "", "", nullptr, false},
    {0x000D, "Skip", "", "", nullptr, false},
    {0x000E, "Skip", "", "", nullptr, false},
    {0x000F, "CustomFunctions", "", "", CanonCustomFunctions, true},
    {0x0010, "Skip", "", "", nullptr, false},
};

constexpr TMakerRow SeikoRows[] = {
    {0x0200, "Special Mode", "", "", nullptr, false},
    {0x0201, "JpegQuality", "", "", nullptr, false},
    {0x0202, "Macro", "", "", nullptr, false},
    {0x0203, "Skip", "", "", nullptr, false},
    {0x0204, "DigiZoom", "", "", nullptr, false},
    {0x0209, "CameraID", "", "", nullptr, false},
    {0x020A, "Comments", "", "", nullptr, false},
    {0x020B, "Width", "", "", nullptr, false},
    {0x020C, "Height", "", "", nullptr, false},
    {0x020D, "SoftRelease", "", "", nullptr, false},
    {0x0300, "??", "", "", nullptr, false},
    {0x0F00, "skip", "", "", nullptr, false},
};

// Unlike the other tables, 0x0F00 here is a named row, so its data is kept as an entry.
constexpr TMakerRow SanyoRows[] = {
    {0x0200, "Special Mode", "", "", nullptr, false},
    {0x0201, "JpegQuality", "", "", nullptr, false},
    {0x0202, "Macro", "", "", nullptr, false},
    {0x0203, "Skip", "", "", nullptr, false},
    {0x0204, "DigiZoom", "", "", nullptr, false},
    {0x0F00, "DataDump", "", "", nullptr, false},
};

constexpr TMakerRow MinoltaRows[] = {
    {0x0000, "ModelID", "", "", nullptr, false},
    {0x0E00, "PIMdata", "", "", nullptr, false},
};

// Pairs a table with the name that ReadMakerNote passes to MakerTable.
struct TNamedTable {
    const char *Name;
    TMakerTable Table;
};

// The row count comes from the array's size, so rows can be added or removed without updating any
// count by hand.
template <std::size_t N>
constexpr TMakerTable table(const TMakerRow (&rows)[N])
{
    return TMakerTable{rows, int(N)};
}

// Each name must match a string in ReadMakerNote exactly, case included. A name missing from this
// list yields an empty table, and the walk then adds nothing.
constexpr TNamedTable MakerTables[] = {
    {"Nikon", table(NikonRows)},     {"Nikon old", table(NikonOldRows)},
    {"Olympus", table(OlympusRows)}, {"Casio", table(CasioRows)},
    {"Casio QVC", table(CasioQvcRows)}, {"Fuji", table(FujiRows)},
    {"Canon", table(CanonRows)},     {"Seiko", table(SeikoRows)},
    {"Sanyo", table(SanyoRows)},     {"Minolta", table(MinoltaRows)},
};

// A record's decoded or plain settings: item k of the list, its caption, its decode list.
struct TRecordItem {
    // Index of the item within the comma-separated record, counting from 0.
    int Item;
    // Used as both the name and the description of the added entry.
    const char *Caption;
    const char *ValueCodes; // null: shown as it stands
};

// Canon camera settings; the focal lengths and their unit sit at 23 to 25, where Canon writes
// them.
constexpr TRecordItem CanonCameraSettingItems[] = {
    {1, "Macro mode", "1:Macro,2:Normal"},
    {2, "Self Timer", nullptr},
    {3, "Compression Rate", "0:SuperFine,1:Fine,2:Normal,3:Basic,5:SuperFine"},
    {4, "Flash Mode", "0:Not fired,1:Auto,2:On,3:Red-eye,4:Slow sync,5:Auto+red-eye,6:On+red eye,16:External flash"},
    {5, "Drive Mode", "0:Single,1:Continuous"},
    {7, "Focus Mode", "0:One-Shot,1:AI Servo,2:AI Focus,3:MF,4:Single,5:Continuous,6:MF"},
    {10, "Image Size", "0:Large,1:Medium,2:Small,4:5MPixel,5:2 MPixel,6:1.5 MPixel"},
    {11, "Easy Shoot", "0:Full Auto,1:Manual,2:Landscape,3:Fast Shutter,4:Slow Shutter,5:Night,6:B&W,7:Sepia,8:Portrait,9:Sports,10:Macro/Close-Up,11:Pan Focus"},
    {13, "Contrast", "65535:Low,0:Normal,1:High"},
    {14, "Saturation", "65535:Low,0:Normal,1:High"},
    {15, "Sharpness", "65535:Low,0:Normal,1:High"},
    {16, "CCD ISO", "0:Not used,15:auto,16:50,17:100,18:200,19:400"},
    {17, "Metering Mode", "3:Evaluative,4:Partial,5:Center-weighted"},
    {19, "AF Point", "12288:None (MF),12289:Auto-selected,12290:Right,12291:Center,12292:Left"},
    {20, "Exposure Mode", "0:Easy shooting,1:Program,2:Tv-priority,3:Av-priority,4:Manual,5:A-DEP"},
    {23, "Long focal", nullptr},
    {24, "Short focal", nullptr},
    {25, "Focal Units", nullptr},
    {29, "Flash Details", nullptr},
    {32, "Focus Mode", "0:Single,1:Continuous"},
};

// The item numbers have gaps. Items not listed here are never added as separate entries.
constexpr TRecordItem CanonShotInfoItems[] = {
    {7, "White balance", "0:Auto,1:Sunny,2:Cloudy,3:Tungsten,4:Flourescent,5:Flash,6:Custom"},
    {9, "Sequence Number", nullptr},
    {11, "OpticalZoom Step", nullptr},
    {14, "AF point", nullptr},
    {15, "Flash bias", "65472:-2 EV,65484:-1.67 EV,65488:-1.50 EV,65492:-1.33 EV,65504:-1 EV,65516:-0.67 EV,65520:-0.50 EV,65524:-0.33 EV,0:0 EV,12:0.33 EV,16:0.50 EV,20:0.67 EV,32:1 EV,44:1.33 EV,48:1.50 EV,52:1.67 EV,64:2 EV"},
    {19, "Distance", nullptr},
};

// Custom functions by number 1 to 15; the texts keep their blanks (" On").
constexpr TRecordItem CanonCustomFunctionItems[] = {
    {1, "Noise Reduction", "0: Off,1: On"},
    {2, "Shutter AE Lock Button", "0:AF/AE lock,1:AE lock/AF,2:AF/AF lock,3:AE+release/AE+AF"},
    {3, "Mirror Lockup", "0:Disable,1:Enable"},
    {4, "Exposure Level", "0:1/2 stop,1:1/3 stop"},
    {5, "AF Assist", "0:On (auto),1:Off"},
    {6, "AV Shutter Speed", "0:Automatic,1: 1/200 (fixed)"},
    {7, "AEB Sequence", "0:0 - + / Enabled,1: 0 - + / Disabled,2: - 0 + / Enabled,3: - 0 + / Disabled"},
    {8, "Shutter Sync", "0:1st-curtain sync,1: 2nd-curtain sync"},
    {9, "Lens AF Button", "0:AF stop,1:Operate AF,2:Lock AE and start timer"},
    {10, "Fill Flash Reduction", "0:Enable,1:Disable"},
    {11, "Menu Return", "0:Top,1:Previous (volatile),2:Previous"},
    {12, "Set Button", "0:Not assigned,1:Change quality,2:Change ISO speed,3:Select parameters"},
    {13, "Sensor Cleaning", "0:Disable,1:Enable"},
    {14, "Superimposed Display", "0: On,1: Off"},
    {15, "Shutter Release w/o CF Card", "0:Enable,1:Disable"},
};

// Returns the first row whose tag matches, or null when none does; the walk then drops the entry.
// An empty table (Count 0) always gives null.
const TMakerRow *findRow(const TMakerTable &table, int tag)
{
    for (int i = 0; i < table.Count; ++i)
        if (table.Rows[i].Tag == tag)
            return &table.Rows[i];
    return nullptr;
}

// Adds the settings of a record whose values the list holds, item k at place k from 0.
template <std::size_t N>
void addRecordItems(const QByteArray &list, const TRecordItem (&items)[N], TImageInfo &info)
{
    // A count of commas equals the index of the last item. For example, "a,b,c" has 2 commas, so
    // items 0 to 2 are present.
    const int last = CountItems(list, ",");
    for (const TRecordItem &item : items) {
        QByteArray text;
        const bool present = item.Item <= last;
        // NthItem counts from 1, so item k is fetched as item k + 1.
        const QByteArray value = present ? NthItem(list, item.Item + 1, ",") : QByteArray();
        // An item past the end of the list that has a code list is still added, with the text "0".
        // A plain item past the end is left empty and skipped below.
        if (item.ValueCodes)
            text = present ? DecodeField(QByteArray(item.ValueCodes), value) : QByteArray("0");
        else
            text = value;
        // A blank result, such as an empty plain value, adds no entry.
        if (text.trimmed().isEmpty())
            continue;
        // A failure to add one item is swallowed, so the remaining items are still tried.
        try {
            info.AddMakerTag(quint16(item.Item), QByteArray(item.Caption), text);
        } catch (...) {
        }
    }
}

} // namespace

// Exact, case-sensitive match; an unknown name gives a value-initialised table with no rows.
TMakerTable MakerTable(const char *name)
{
    for (const TNamedTable &t : MakerTables)
        if (std::strcmp(t.Name, name) == 0)
            return t.Table;
    return {};
}

// ---- list helpers ----

QByteArray TextBefore(const QByteArray &text, const QByteArray &separator)
{
    // No separator in the text gives the whole text back.
    const qsizetype at = text.indexOf(separator);
    return at < 0 ? text : text.left(at);
}

// No separator gives an empty result, which makes NthItem return empty for any n past the last
// item.
QByteArray TextAfter(const QByteArray &text, const QByteArray &separator)
{
    const qsizetype at = text.indexOf(separator);
    return at < 0 ? QByteArray() : text.mid(at + separator.size());
}

// Items count from 1, and n of 1 or less gives the first item. For example, for "a,b,c" and ",", n
// = 2 drops "a," and leaves "b,c", then returns "b". An n of 5 returns empty.
QByteArray NthItem(const QByteArray &text, int n, const QByteArray &separator)
{
    QByteArray rest = text;
    for (int i = 1; i < n; ++i)
        rest = TextAfter(rest, separator);
    return TextBefore(rest, separator);
}

// Counts separators, not items. An item count is one more than this, as CanonCustomFunctions uses.
// An empty separator gives 0.
int CountItems(const QByteArray &text, const QByteArray &separator)
{
    return separator.isEmpty() ? 0 : int(text.count(separator));
}

// ---- decoders ----

QByteArray NikonLens(const QByteArray &shown, TImageInfo &)
{
    // The shown value is read as four ", "-separated fractions: shortest and longest focal length,
    // then the f-numbers at each end. Values of 18, 55, 3.5 and 5.6 give "18.0-55.0(mm)
    // F3.5-F5.6". The image info is not used.
    const double shortest = FractionValue(NthItem(shown, 1, ", "));
    const double longest = FractionValue(NthItem(shown, 2, ", "));
    const double fShort = FractionValue(NthItem(shown, 3, ", "));
    const double fLong = FractionValue(NthItem(shown, 4, ", "));
    return FormatFloats("%0.1f-%0.1f(mm)  F%0.1f-F%0.1f", {shortest, longest, fShort, fLong});
}

QByteArray NikonColorMode(const QByteArray &shown, TImageInfo &)
{
    // Skips the first character, the opening quote the walk puts around ASCII values. For example,
    // "\"MODE2\"" yields "MODE2". An unknown mode is returned as those five characters without
    // quotes.
    const QByteArray mode = shown.mid(1, 5);
    if (mode == "MODE1")
        return "Mode1 (sRGB)";
    if (mode == "MODE2")
        return "Mode 2 (Adobe RGB)";
    if (mode == "MODE3")
        return "Mode 3 (sRGB): higher saturation";
    return mode;
}

QByteArray CanonCameraSettings(const QByteArray &shown, TImageInfo &info)
{
    // Item k of the settings list is item k of the Canon record. Every item with text becomes a
    // maker tag numbered k.
    addRecordItems(shown, CanonCameraSettingItems, info);
    // The return value is ignored, because this row adds entries. The entry for the whole record
    // keeps the formatted list.
    return shown;
}

QByteArray CanonShotInfo(const QByteArray &shown, TImageInfo &info)
{
    addRecordItems(shown, CanonShotInfoItems, info);
    return shown;
}

QByteArray CanonCustomFunctions(const QByteArray &shown, TImageInfo &info)
{
    // A count of commas alone would miss the last item. For example, "256,513" has 1 comma, so 2
    // items are read.
    const int count = CountItems(shown, ",") + 1; // the last item is decoded too
    for (int i = 1; i <= count; ++i) {
        bool ok = false;
        const int v = NthItem(shown, i, ",").trimmed().toInt(&ok);
        // Each value packs the function number in its high byte and the setting in its low byte.
        // Values that do not parse, values outside 0 to 4095, and values below 256 (function 0)
        // are skipped. The largest allowed, 4095, gives function 15, so the index stays within the
        // table's 15 rows.
        if (!ok || v < 0 || v > 4095 || v / 256 == 0)
            continue;
        // The lookup relies on the table listing functions 1 to 15 in order. For example, 513 = 2
        // × 256 + 1 picks "Shutter AE Lock Button" with setting 1, which decodes to "AE lock/AF".
        const TRecordItem &f = CanonCustomFunctionItems[v / 256 - 1];
        const QByteArray text = DecodeField(QByteArray(f.ValueCodes), QByteArray::number(v % 256));
        if (text.trimmed().isEmpty())
            continue;
        try {
            // Each function's entry is tagged 0x0F00 plus its number, for example 0x0F02.
            info.AddMakerTag(quint16(0x0F00 + f.Item), QByteArray(f.Caption), text);
        } catch (...) {
        }
    }
    return shown;
}

// ---- the maker directory ----

bool TmsInfo::ReadMakerNote()
{
    // Without an owning image info there is nothing to read into, and the result is false.
    if (!Owner)
        return false;
    TImageInfo &info = *Owner;
    // Only the first five upper-cased characters are compared, so "FUJIFILM" matches as "FUJIF"
    // and "Olympus" as "OLYMP".
    const QByteArray make = info.CameraMake.toUpper().left(5);
    const QByteArray &note = info.MakerNote;
    // The EXIF block's TIFF header as an index into the note (before it, so negative).
    const qint64 tiffHeader = info.TiffBase - info.MakerNotePos;

    const char *tableName = nullptr;
    // Unless a maker changes them, the directory starts at the note's first byte, offsets count
    // from the EXIF TIFF header, and the EXIF byte order is used.
    qint64 dirOffset = 0, origin = tiffHeader;
    int order = -1; // -1 the EXIF data's order, 0 little-endian, 1 big-endian
    if (make == "NIKON") {
        // Picks the character after the model's first blank, or the model's first character when
        // there is no blank. For example, "NIKON D70" gives 'D'.
        const qsizetype blank = info.CameraModel.indexOf(' ');
        const qsizetype at = blank < 0 ? 0 : blank + 1;
        const char afterBlank = at < info.CameraModel.size() ? info.CameraModel.at(at) : '\0';
        // Versions compare byte by byte, so "0220" is above "0210". With no EXIF version at all,
        // only a TIFF source whose model has a D after the blank counts as the new layout.
        const bool newLayout = info.ExifVersion > QByteArray("0210")
                               || (info.ExifVersion.isEmpty() && TiffSource && afterBlank == 'D');
        if (newLayout) {
            tableName = "Nikon";
            // The embedded TIFF header starts at byte 10, and the directory follows its 8 bytes.
            // Offsets count from that header.
            dirOffset = 18;
            origin = 10;
            // these notes carry their own TIFF header, byte order included
            const QByteArray mark = note.mid(10, 2);
            // Any mark other than II or MM leaves the EXIF data's byte order in place.
            if (mark == "II")
                order = 0;
            else if (mark == "MM")
                order = 1;
        } else if (note.startsWith("Nikon")) {
            // A note that starts with "Nikon" but is not the new layout has its directory 8 bytes
            // in, with offsets still counting from the EXIF header.
            tableName = "Nikon old";
            dirOffset = 8;
        } else {
            // Any other Nikon note is read with the newer table, starting at the note's first
            // byte.
            tableName = "Nikon";
        }
    } else if (make == "OLYMP") {
        tableName = "Olympus";
        dirOffset = 8;
    } else if (make == "CASIO") {
        // Only notes that start with "QVC" use the second Casio table, with the directory 6 bytes
        // in.
        if (note.startsWith("QVC")) {
            tableName = "Casio QVC";
            dirOffset = 6;
        } else {
            tableName = "Casio";
        }
    } else if (make == "FUJIF") {
        // Fuji offsets count from the note itself, and the note is always read as little-endian.
        tableName = "Fuji";
        dirOffset = 12;
        origin = 0;
        order = 0;
    } else if (make == "CANON") {
        tableName = "Canon";
    } else if (make == "SEIKO") {
        tableName = "Seiko";
        dirOffset = 8;
    } else if (make == "SANYO") {
        tableName = "Sanyo";
        dirOffset = 8;
    } else if (make == "MINOL") {
        tableName = "Minolta";
    } else {
        // An unknown make reads nothing and returns false.
        return false;
    }

    // The walk reads with the note's byte order; the reader's own order is put back afterwards,
    // whatever happens.
    struct OrderGuard {
        TImageInfo &info;
        bool saved;
        OrderGuard(TImageInfo &i, int order) : info(i), saved(i.BigEndian)
        {
            if (order >= 0)
                info.BigEndian = order == 1;
        }
        ~OrderGuard() { info.BigEndian = saved; }
    } guard(info, order);
    // Every name chosen above is in MakerTables, so the table found is never empty.
    info.ReadMakerDirectory(note, MakerTable(tableName), dirOffset, origin);
    // True means a maker was recognised, even if the note yielded no entries.
    return true;
}

// Builds an entry in the same table as the directory entries, typed as text (type 2), with the
// caption as both name and description. The text serves as both the shown and the raw value.
void TImageInfo::AddMakerTag(quint16 tag, const QByteArray &caption, const QByteArray &value)
{
    TTagEntry e;
    e.TableId = 1;
    e.ValueType = 2;
    e.TagNumber = tag;
    e.Name = caption;
    e.Description = caption;
    e.Data = value;
    e.Raw = value;
    e.Size = quint32(value.size());
    AddTag(e);
}

void TImageInfo::ReadMakerDirectory(const QByteArray &note, const TMakerTable &table,
                                    qint64 dirOffset, qint64 origin)
{
    // Entries come from the note only; values from the note, or from the EXIF data around it
    // when they lie outside it. Buffer is never swapped, so nothing needs putting back.
    tEndInd noteReader;
    // The order set by ReadMakerNote is copied here, so it applies to every read from the note.
    noteReader.BigEndian = BigEndian;
    noteReader.Buffer = note;
    try {
        // A note too short to hold the entry count yields nothing.
        if (!noteReader.Has(dirOffset, 2))
            return;
        const qint64 n = noteReader.ReadWord(dirOffset);
        for (qint64 i = 0; i < n; ++i) {
            // Entries are 12 bytes each and follow the 2-byte count. For example, with dirOffset
            // 8, entry 1 starts at 8 + 2 + 12 = 22.
            const qint64 e = dirOffset + 2 + 12 * i;
            if (!noteReader.Has(e, 12))
                break; // the entry table runs past the note
            const int tag = int(noteReader.ReadWord(e));
            const int type = int(noteReader.ReadWord(e + 2));
            const qint64 count = noteReader.ReadLong(e + 4);
            // Under the TIFF type sizes, a type-3 value with a count of 2 takes 4 bytes and so
            // sits inside the entry itself.
            const qint64 bytes = count * TypeSize(type);
            // Values of up to 4 bytes are stored in the entry's offset field. Larger ones sit at
            // the stored offset plus the origin. For example, Fuji's origin of 0 makes an offset
            // of 100 mean byte 100 of the note, while the default negative origin measures offsets
            // from the EXIF TIFF header.
            const qint64 valuePos = bytes <= 4 ? e + 8 : origin + qint64(noteReader.ReadLong(e + 8));

            const TMakerRow *row = findRow(table, tag);
            // Unknown tags and Skip rows are passed over only after their header is read, so the
            // walk carries on to the next entry.
            if (!row || QByteArray(row->Name).toUpper() == "SKIP")
                continue;

            QByteArray raw;
            // The value's position in the surrounding data. It is kept as the entry's raw offset.
            qint64 rawOffset = MakerNotePos + valuePos;
            // A value that lies wholly inside the note is taken from the note. Anything else is
            // read from the surrounding data.
            if (noteReader.Has(valuePos, bytes)) {
                raw = note.mid(valuePos, qsizetype(bytes));
            } else {
                raw = ReadBytes(rawOffset, bytes); // the data around the note (a TIFF: the file)
            }

            QByteArray shown;
            // ASCII values are cut at the first NUL and quoted. Undefined (type 7) values are
            // quoted whole. NikonColorMode relies on that opening quote.
            if (type == 2) {
                const qsizetype nul = raw.indexOf('\0');
                shown = '"' + (nul >= 0 ? raw.left(nul) : raw) + '"';
            } else if (type == 7) {
                shown = '"' + raw + '"';
            } else {
                shown = noteReader.FormatValue(raw, type, QByteArray(row->ValueCodes), QByteArray());
            }
            // Applies only to rows with a non-empty code list and a non-string type: a value that
            // formats to blank adds no entry.
            if (*row->ValueCodes && type != 2 && type != 7 && shown.trimmed().isEmpty())
                continue; // a value its list does not know

            // A decoder's result replaces the shown value unless the row adds entries, in which
            // case the formatted value stays. Decoded text does not go through MakePrintable.
            if (row->Decoder) {
                const QByteArray decoded = row->Decoder(shown, *this);
                if (!row->AddsEntries)
                    shown = decoded;
            } else {
                shown = MakePrintable(shown);
            }

            TTagEntry entry;
            entry.TableId = 1;
            entry.TagNumber = row->Tag;
            entry.Name = QByteArray(row->Name);
            // An empty description falls back to the row's name.
            entry.Description = *row->Description ? QByteArray(row->Description) : entry.Name;
            entry.ValueCodes = QByteArray(row->ValueCodes);
            entry.Data = shown;
            entry.Raw = raw;
            entry.Size = quint32(raw.size());
            // A position before the start of the data is stored as 0.
            entry.RawOffset = quint32(std::max<qint64>(rawOffset, 0));
            entry.ValueType = quint16(type);
            // Any exception from a read or an add ends the walk here. Entries added before it stay
            // in place.
            AddTag(entry);
        }
    } catch (...) {
        // a broken note keeps the entries read so far
    }
}
