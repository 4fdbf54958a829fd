// The catalogues built into the program as resources named by language
// ("ja"), chosen by the user's UI language, as Windows programs choose their
// texts; the texts are UTF-8, as everything inside the program is.
#include "Messages.h"

#include "MessageCatalogue.h"

#include <string_view>
#include <windows.h>

namespace orvella::cli {

namespace {

MessageCatalogue catalogue;

// The language part of the user's UI language: "ja" for "ja-JP".
std::wstring UserLanguage()
{
    wchar_t name[LOCALE_NAME_MAX_LENGTH];
    if (LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) == 0)
        return {};
    std::wstring language(name);
    return language.substr(0, language.find(L'-'));
}

// The bytes of the resource built from po/LANGUAGE.po, empty when there is none.
std::string_view BuiltInCatalogue(const std::wstring &language)
{
    HRSRC resource = FindResourceW(nullptr, language.c_str(), MAKEINTRESOURCEW(10)); // RT_RCDATA
    HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
    const void *bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes)
        return {};
    return { static_cast<const char *>(bytes), SizeofResource(nullptr, resource) };
}

} // namespace

std::string ProgramLocaleDir()
{
    return {};
}

void InitMessages(const std::string &)
{
    std::wstring language = UserLanguage();
    catalogue = language.empty() ? MessageCatalogue() : MessageCatalogue(BuiltInCatalogue(language));
}

const char *Tr(const char *msgid)
{
    const char *translation = catalogue.Find(msgid);
    return translation ? translation : msgid;
}

} // namespace orvella::cli
