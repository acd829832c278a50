// The PE32 files as a Windows loader sees them: export table, imports, version record.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/wine/wine_support.h"

namespace {

using wine::BesideTests;

// Maps a DLL as an image without running its entry routine.
struct MappedImage {
    // Imported DLLs are not loaded either, so the import table can be read even where a listed DLL
    // is absent. A failed load leaves module null, so each test asserts on it before it touches
    // any header.
    explicit MappedImage(const std::string& path)
        : module(LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES)) {}
    ~MappedImage() {
        if (module) FreeLibrary(module);
    }
    const BYTE* Base() const { return reinterpret_cast<const BYTE*>(module); }
    // The DOS header at the base gives in e_lfanew the offset of the NT headers. The 32-bit layout
    // is assumed here, which places the data directories correctly for PE32 images only.
    const IMAGE_NT_HEADERS32* Nt() const {
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(Base());
        return reinterpret_cast<const IMAGE_NT_HEADERS32*>(Base() + dos->e_lfanew);
    }
    // Adding an RVA to the base works because the sections are mapped at their virtual addresses;
    // in a flat copy of the file the same sum would miss them.
    template <typename T>
    const T* At(DWORD rva) const { return reinterpret_cast<const T*>(Base() + rva); }
    HMODULE module;
};

TEST(PeImage, QuentarExportsVortIoControlAloneAtOrdinalOne) {
    MappedImage image(BesideTests("QUENTAR.dll"));
    ASSERT_NE(image.module, nullptr);
    EXPECT_EQ(image.Nt()->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(image.Nt()->FileHeader.Characteristics & IMAGE_FILE_DLL);

    const IMAGE_DATA_DIRECTORY& dir =
        image.Nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // A zero RVA means no export directory; going on would read the DOS header as one.
    ASSERT_NE(dir.VirtualAddress, 0u);
    auto exports = image.At<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
    EXPECT_EQ(exports->Base, 1u);
    EXPECT_EQ(exports->NumberOfFunctions, 1u);
    // Fatal on failure, since element 0 of both name arrays is read below.
    ASSERT_EQ(exports->NumberOfNames, 1u);
    const DWORD* names = image.At<DWORD>(exports->AddressOfNames);
    const WORD* ordinals = image.At<WORD>(exports->AddressOfNameOrdinals);
    EXPECT_STREQ(image.At<char>(names[0]), "VORTIoControl");
    // The ordinal table holds indexes into the function table, not final ordinals: index 0 plus
    // base 1 gives ordinal 1.
    EXPECT_EQ(ordinals[0] + exports->Base, 1u);
    EXPECT_STREQ(image.At<char>(exports->Name), "QUENTAR.dll");
}

// Only system DLLs: the DLL must load on a machine with no compiler runtime installed.
TEST(PeImage, QuentarAndSimulatorImportSystemDllsOnly) {
    const char* allowed[] = {"KERNEL32.dll", "USER32.dll", "msvcrt.dll", "ADVAPI32.dll"};
    for (const char* file : {"QUENTAR.dll", "VIVUZORE.DLL", "sim-variants\\cdecl\\VIVUZORE.DLL"}) {
        MappedImage image(BesideTests(file));
        ASSERT_NE(image.module, nullptr) << file;
        const IMAGE_DATA_DIRECTORY& dir =
            image.Nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        ASSERT_NE(dir.VirtualAddress, 0u);
        // The descriptor array carries no count; an entry whose Name is 0 ends it.
        for (auto d = image.At<IMAGE_IMPORT_DESCRIPTOR>(dir.VirtualAddress); d->Name; ++d) {
            const std::string name = image.At<char>(d->Name);
            // rfind with position 0 is a prefix test, so any API set name passes, while the names
            // in the list must match whole, ignoring case.
            bool known = name.rfind("api-ms-win-", 0) == 0;
            for (const char* a : allowed) known = known || lstrcmpiA(name.c_str(), a) == 0;
            EXPECT_TRUE(known) << file << " imports " << name;
        }
    }
}

// The block name 040904b0 is language 0x0409 followed by code page 0x04b0, which is 1200, the pair
// the Translation check expects. An absent string yields "<missing>", so the comparison fails with
// a readable value.
std::string VersionString(const std::vector<char>& info, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    const std::string path = std::string("\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
        return "<missing>";
    return std::string(value);
}

TEST(PeImage, VersionRecord) {
    const std::string path = BesideTests("QUENTAR.dll");
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

    // VerQueryValueA hands back pointers into info, so the buffer must outlive fixed and
    // translation.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000004u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000004u);

    struct Translation {
        WORD language, codePage;
    }* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    EXPECT_EQ(translation->language, 0x0409);
    EXPECT_EQ(translation->codePage, 1200);

    const std::pair<const char*, const char*> strings[] = {
        {"Comments", "Super IO Chip detection"},
        {"FileDescription", "QUENTAR"},
        {"FileVersion", "1, 0, 0, 4"},
        {"InternalName", "QUENTAR"},
        {"OriginalFilename", "QUENTAR.dll"},
        {"ProductName", "VORT QUENTAR"},
        {"ProductVersion", "1, 0, 0, 4"},
    };
    for (const auto& [name, expected] : strings) EXPECT_EQ(VersionString(info, name), expected);
}

}  // namespace
