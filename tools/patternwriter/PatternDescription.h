// A readable description of an allowed-list pattern file, and the XML text it stands for.
//
// Description files are UTF-8 text, one statement a line; '#' starts a comment line:
//
//   root MAJOR MINOR              <BehaviorMonitor major= minor=> (default 1 1)
//   type TEXT                     <File type=>                     (default Whitelisting)
//   version TEXT | category TEXT | locale TEXT | vendor TEXT
//                                 the header's children (each left out when not given)
//   item TYPE NAME...             <Item type=TYPE>NAME</Item>
//   company NAME...               a <ZENTROVACOMPANY CompanyName=NAME>; the statements
//   company-text NAME...          below belong to the latest company (company-text gives the
//                                 name as the element's text instead)
//   key DATE|- HEX                <KEY ValidBefore=DATE>HEX</KEY> (- : no ValidBefore)
//   blacksha1 HEX                 <BLACKSHA1>HEX</BLACKSHA1>
//   signeronly                    <SignerOnly/>
//   groups IDS                    <Config><DRAXIAdvanceFileInfo policyGroupID=IDS/></Config>
//   encoding utf-8|utf-16         the XML text's encoding (utf-16: little-endian with a mark)
//   xml FILE                      use this file's bytes as the XML text (path relative to the
//                                 description's folder); the statements above are then unused
// Container statements (ContainerOptions):
//   method 0|1   level N   outer MAJOR MINOR TYPE SUBTYPE VERSION LANGUAGE
//   inner FORMAT HEADERLENGTH ENCRYPT BLOCKS   unread-fill N
//   crc pattern|standard|N   declared-method N   body-length N   xml-size N   cut N
// Numbers are decimal or 0x-hexadecimal.
#pragma once

#include <string>
#include <vector>

#include "PatternContainerWriter.h"

namespace ptnwriter {

struct KeyDescription {
    std::string validBefore;  // empty: no ValidBefore attribute
    std::string hex;
};

struct CompanyDescription {
    std::string name;
    bool nameAsText = false;
    std::vector<KeyDescription> keys;
    std::vector<std::string> blackSha1s;
    bool signerOnly = false;
};

struct ItemDescription {
    std::string type;
    std::string text;
};

struct PatternDescription {
    std::string major = "1";
    std::string minor = "1";
    std::string fileType = "Whitelisting";
    std::string version;
    std::string category;
    std::string locale;
    std::string vendor;
    std::vector<ItemDescription> items;
    std::vector<CompanyDescription> companies;
    std::vector<std::string> policyGroupIds;  // one DRAXIAdvanceFileInfo each
    bool utf16 = false;
    Bytes xmlText;  // when not empty, the XML text itself
    ContainerOptions container;
};

// Parses description text; `folder` resolves "xml FILE". Throws std::runtime_error naming
// the line of a statement it cannot read.
PatternDescription ParseDescription(const std::string& text, const std::wstring& folder);
PatternDescription ReadDescriptionFile(const std::wstring& path);

// The XML text of the description (or its given text), in its encoding.
Bytes BuildPatternXml(const PatternDescription& description);
// The pattern file of the description.
Bytes BuildPatternFile(const PatternDescription& description);

// UTF-8 to UTF-16LE (no mark); throws on invalid UTF-8.
std::wstring Utf8ToWide(const std::string& text);

}  // namespace ptnwriter
