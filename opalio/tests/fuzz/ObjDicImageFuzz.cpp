// Fuzz target: bytes loaded into a dictionary as its stored binary image
// (read in place or copied into the serializer's buffer), or as the INI
// file its values are written into. The first byte picks the way.
// Invariants: a refused image changes no entry; a loaded image changes only
// storable entries, and saving the loaded values gives an image that loads
// to the same values. An INI file, once written, holds every writable entry
// with its value, and writing it again changes no byte.
#include <opalio/objdic/ObjDicSerializer.h>

#include <testsupport/fuzz/FuzzCheck.h>
#include <testsupport/fuzz/QuietLog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace Kelvo;

namespace {

typedef std::vector<uint8_t> Bytes;

// Hands out one image, in place or copied; keeps what is stored.
class FuzzStorage : public ISerializedObjDicStorage {
public:
    // The bytes handed out as the stored image; the in-place path lends out this vector's own
    // storage, so it must not be reassigned while the serializer still reads from it.
    Bytes Image;
    // True makes restoreParamFromMemory lend Image directly; false hands the request to the base
    // class.
    bool InPlace = true;
    // A copy of the last image passed to storeParam; each store replaces it.
    Bytes Stored;
    int Stores = 0;

    TErrCode storeParam(const void* Buf, uint32_t Bufsize, eParamTypeFlags) override
    {
        ++Stores;
        const uint8_t* p = static_cast<const uint8_t*>(Buf);
        Stored.assign(p, p + Bufsize);
        return 0;
    }
    // In place, the serializer reads Image's bytes through Buf without a copy, and Bufsize is the
    // whole input, even when it is 0.
    TErrCode restoreParamFromMemory(const void*& Buf, uint32_t& Bufsize, eParamTypeFlags Type) override
    {
        if (!InPlace)
            return ISerializedObjDicStorage::restoreParamFromMemory(Buf, Bufsize, Type);
        Buf = Image.data();
        Bufsize = static_cast<uint32_t>(Image.size());
        return 0;
    }
    // The buffer is zeroed first, so a short image leaves its tail 0: with Bufsize 16 and a 5-byte
    // image, bytes 5 to 15 are 0. At most Bufsize bytes are copied, so a long image is cut off.
    TErrCode restoreParamFromBuf(void* Buf, uint32_t Bufsize, eParamTypeFlags) override
    {
        std::memset(Buf, 0, Bufsize);
        if (!Image.empty())
            std::memcpy(Buf, Image.data(), std::min<size_t>(Bufsize, Image.size()));
        return 0;
    }
};

// A dictionary of every kind of entry: storable ones of several sizes, a
// write-only one, read-only and constant ones, one without variable.
struct Dictionary {
    // The start values differ from each other, so a load that writes the wrong entry shows up in
    // values().
    uint8_t U8 = 0x11;
    uint16_t U16 = 0x2222;
    uint32_t U32 = 0x33333333;
    int64_t I64 = -4;
    char Text[10] = "text";
    uint8_t Domain[20] = {1, 2, 3};
    uint8_t Wo = 0x55;
    uint8_t Ro = 0x66;
    uint32_t RoWide = 0x77777777;
    CLocalObjDictionary Od{nullptr};

    // Sub 0 of 0x2001 is registered with CONSIDER_ENDIAN and sub 1 with IGNORE_ENDIAN; 0x2008 has
    // no variable and size 0.
    Dictionary()
    {
        Od.addObjDicEntry(0x2000, 0, &U8, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Od.addObjDicEntry(0x2001, 0, &U16, 2, CO_UNSIGNED16, CONSIDER_ENDIAN, OD_RW, MAP_NO, nullptr);
        Od.addObjDicEntry(0x2001, 1, &U32, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Od.addObjDicEntry(0x2002, 0, &I64, 8, CO_INTEGER64, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Od.addObjDicEntry(0x2003, 0, Text, sizeof(Text), CO_VISIBLE_STRING, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Od.addObjDicEntry(0x2004, 0, Domain, sizeof(Domain), CO_DOMAIN, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Od.addObjDicEntry(0x2005, 0, &Wo, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_WO, MAP_NO, nullptr);
        Od.addObjDicEntry(0x2006, 0, &Ro, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RO, MAP_NO, nullptr);
        Od.addObjDicEntry(0x2006, 1, &RoWide, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RO, MAP_NO, nullptr);
        Od.addConstObjDicEntry(0x2007, 0, 0x12345678, CO_UNSIGNED32, IGNORE_ENDIAN, OD_CONST);
        Od.addObjDicEntry(0x2008, 0, nullptr, 0, CO_DOMAIN, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
    }
};

// A snapshot of every entry's bytes. Entries stored directly are cut to 8 bytes, and an entry with
// no data gives an empty vector, so entries such as 0x2008 compare as empty.
std::map<CObjDicIndex, Bytes> values(const CLocalObjDictionary& Od)
{
    std::map<CObjDicIndex, Bytes> Values;
    for (const auto& Item : Od.entries()) {
        const uint8_t* p = Item.second->readData();
        uint32_t n = Item.second->dataSize();
        if (Item.second->storageType() == ODS_DIRECT)
            n = std::min<uint32_t>(n, 8);
        Values[Item.first] = p != nullptr ? Bytes(p, p + n) : Bytes();
    }
    return Values;
}

void loadImage(const uint8_t* Data, size_t Size, bool InPlace)
{
    Dictionary Dic;
    auto* Storage = new FuzzStorage;
    Storage->Image.assign(Data, Data + Size);
    Storage->InPlace = InPlace;
    auto* Serializer = new CBinaryObjDicSerializer(Storage);
    Dic.Od.setObjDicSerializer(Serializer);

    // Taken before the load, so that a refused image can be checked against the untouched values.
    const std::map<CObjDicIndex, Bytes> Before = values(Dic.Od);
    char* Kept = nullptr;
    bool Allocated = false;
    const TErrCode r = Serializer->deserializeParameters(PARAM, Kept, Allocated, false);
    FUZZ_CHECK(!Allocated, "no buffer is handed out unless asked for");
    const std::map<CObjDicIndex, Bytes> Loaded = values(Dic.Od);
    if (r != 0) {
        FUZZ_CHECK(Loaded == Before, "a refused image changes no entry");
        return;
    }
    // Entries that are not storable must come through the load unchanged.
    for (const auto& Item : Dic.Od.entries())
        if (!Item.second->isStorable())
            FUZZ_CHECK(Loaded.at(Item.first) == Before.at(Item.first), "a loaded image changes storable entries only");

    // save(load(x)) loads to the same values, also over changed ones.
    FUZZ_CHECK(Serializer->serializeParameters(PARAM) == 0, "the loaded values are saved");
    // Copied because the next serializeParameters overwrites Stored.
    const Bytes Saved = Storage->Stored;
    // Inverting these values forces the reload to write them back; a load that skipped them would
    // leave the inverted bytes. Domain[19] checks the last byte of the domain.
    Dic.U8 ^= 0xFF;
    Dic.U32 ^= 0xFFFFFFFF;
    Dic.Text[0] = static_cast<char>(Dic.Text[0] ^ 0x55);
    Dic.Domain[19] = static_cast<uint8_t>(Dic.Domain[19] ^ 0xAA);
    // In place, the next load reads this new buffer.
    Storage->Image = Saved;
    FUZZ_CHECK(Serializer->deserializeParameters(PARAM, Kept, Allocated, false) == 0, "a saved image loads");
    FUZZ_CHECK(values(Dic.Od) == Loaded, "a saved image loads to the values it was saved from");
    FUZZ_CHECK(Serializer->serializeParameters(PARAM) == 0 && Storage->Stored == Saved, "saving again is stable");
}

// One temporary directory per process, created on the first call: under /dev/shm when it exists,
// otherwise in the system temp directory. mkdtemp fills in the XXXXXX, a failure aborts the run,
// and an atexit handler removes the directory.
const std::filesystem::path& iniDirectory()
{
    static const std::filesystem::path Directory = [] {
        std::error_code Error;
        const std::filesystem::path Base = std::filesystem::is_directory("/dev/shm", Error)
            ? std::filesystem::path("/dev/shm")
            : std::filesystem::temp_directory_path();
        std::string Template = (Base / "vxl-objdic-fuzz-XXXXXX").string();
        if (::mkdtemp(Template.data()) == nullptr)
            std::abort();
        std::atexit([] {
            std::error_code Ignored;
            std::filesystem::remove_all(iniDirectory(), Ignored);
        });
        return std::filesystem::path(Template);
    }();
    return Directory;
}

// Gives the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// Strips spaces, tabs and CR from both ends, so "  a=1\r" becomes "a=1"; an all-blank line gives
// "".
std::string trimmed(const std::string& Text)
{
    const auto First = Text.find_first_not_of(" \t\r");
    if (First == std::string::npos)
        return std::string();
    return Text.substr(First, Text.find_last_not_of(" \t\r") - First + 1);
}

// The line of Key in the first section named Section, or "" when none.
std::string iniLine(const std::string& Text, const std::string& Section, const std::string& Key)
{
    std::istringstream In(Text);
    std::string Line;
    bool InSection = false;
    bool SectionSeen = false;
    while (std::getline(In, Line)) {
        const std::string t = trimmed(Line);
        // A header that names the section a second time does not reopen it: after [A], [B] and [A]
        // again, lines under the second [A] are not searched.
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            const bool Match = trimmed(t.substr(1, t.size() - 2)) == Section;
            InSection = Match && !SectionSeen;
            SectionSeen = SectionSeen || Match;
            continue;
        }
        const auto Eq = t.find('=');
        const bool Comment = !t.empty() && (t.front() == ';' || t.front() == '#');
        // Lines starting with ';' or '#' are skipped. The key is matched after trimming, but the
        // raw line is returned, so the caller's exact comparison also rejects extra spaces or a
        // trailing CR.
        if (InSection && !Comment && Eq != std::string::npos && Eq > 0 && trimmed(t.substr(0, Eq)) == Key)
            return Line;
    }
    return std::string();
}

void storeIni(const uint8_t* Data, size_t Size)
{
    // The fuzz bytes become the INI file that is already there, and the serializer must write into
    // it.
    const std::filesystem::path Path = iniDirectory() / "ObjDic.ini";
    {
        // The inner scope closes the stream, so the bytes are on disk before the serializer opens
        // the file.
        std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
        Out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    }
    Dictionary Dic;
    auto* Serializer = new CIniFileObjDicSerializer(iniDirectory().string());
    Dic.Od.setObjDicSerializer(Serializer);
    FUZZ_CHECK(Serializer->storeParameters(PARAM) == 0, "the values are written into any INI text");
    const std::string Written = readFile(Path);
    for (const auto& Item : Dic.Od.entries()) {
        const CLocalObjDicEntry* pEntry = Item.second;
        if (!pEntry->isWritable())
            continue;
        char Key[16];
        // For example, index 0x2001 sub 1 gives the key "2001sub01".
        std::snprintf(Key, sizeof(Key), "%04Xsub%02X", pEntry->index(), pEntry->subIndex());
        // Entries of up to 4 bytes are copied into the low-address bytes of a zeroed word. Wider
        // entries and entries without data are expected to appear as 0.
        uint32_t Value = 0;
        if (pEntry->readData() != nullptr && pEntry->dataSize() <= 4)
            std::memcpy(&Value, pEntry->readData(), pEntry->dataSize());
        FUZZ_CHECK(iniLine(Written, "ObjectDictionary", Key) == std::string(Key) + "=" + std::to_string(Value),
                   "every writable entry is written with its value");
    }
    // A second store over the file just written must reproduce it byte for byte.
    FUZZ_CHECK(Serializer->storeParameters(PARAM) == 0 && readFile(Path) == Written, "writing again changes no byte");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    VxlFuzz::quietLog();
    // Data[0] picks the mode, so an empty input has nothing to read and returns at once.
    if (Size == 0)
        return 0;
    // The rest of the input, after byte 0, is the image or the INI text.
    switch (Data[0] % 3) {
    case 0:
        loadImage(Data + 1, Size - 1, true);
        break;
    case 1:
        loadImage(Data + 1, Size - 1, false);
        break;
    default:
        storeIni(Data + 1, Size - 1);
        break;
    }
    return 0;
}
