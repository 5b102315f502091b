// Security catalogs and Authenticode signers: whether a catalog of the system's catalog
// database that lists a file's hash is signed by the module's maker, and the installation and
// removal of the module's catalogs under their base names.
//
// Every operation returns a BOOL and reports what went wrong only as text appended to the
// caller's error text (CatalogErrorText.h), each text also logged at level 20. None throws:
// running out of memory answers FALSE with a level-20 line. Each call acquires and releases
// its own administrator context, file handle, catalog context and WinVerifyTrust state on
// every path; the catalog database is the only thing that outlives a call. Any thread; no lock
// of the module is taken.
//
// The pattern manager's use:
//   std::wstring error;
//   if (!InstallAndCheckKxCatalogSign(patternPath, L"KX_QRN_KESTRUM.cat", error)) { ... error ... }
//   InstallAndCheckKxCatalogPair(stagedPattern, L"KX_QRN_KESTRUM_U.cat", error) for a downloaded
//   pattern and its catalog, and again under the current name once they are in place.
//   GetCatFilePathFromPtnPath(path), InstallCatalogSignInfos(catalog, baseName, error) and
//   RemoveCatalogSignInfos(baseName, error) when a downloaded pattern and its catalog are
//   promoted.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common/catalog/WintrustVerification.h"

// The maker's signer name, compared exactly (letter case and length included).
constexpr wchar_t kMakerSignerName[] = L"Zentrova, Inc.";

// The most signers one query gathers over all catalogs.
constexpr std::size_t kMaxCatalogSigners = 10;

// One signature that could be named: the signer certificate's simple display name and whether
// WinVerifyTrust accepted that signature.
struct CatalogSignerInfo {
    std::wstring signer;
    bool valid = false;
};

// TRUE when `info` is a valid signature of the maker.
bool IsMakerSignature(const CatalogSignerInfo& info);

// TRUE when a catalog of the database that lists the hash of the file at `path` carries a
// valid signature of the maker. Empties `errorText` first.
BOOL QueryCatalogSignInfos(const std::wstring& path, std::wstring& errorText);

// As QueryCatalogSignInfos, but only the catalog installed under `baseName` counts: another
// catalog of the database that lists the file is passed over (logged at level 40), so that
// none vouches in its place.
BOOL QueryCatalogSignInfosOf(const std::wstring& path, const std::wstring& baseName,
                             std::wstring& errorText);

// Adds the catalog file at `catalogPath` to the database under `baseName`; TRUE when it was
// added. The catalog is added only when its own signatures include a valid one of the maker:
// a catalog that the database could not use, or that nobody the module trusts signed, never
// enters it.
BOOL InstallCatalogSignInfos(const std::wstring& catalogPath, const std::wstring& baseName,
                             std::wstring& errorText);

// Removes the catalog of `baseName` from the database; TRUE when the system reports it removed
// (also when no such catalog was installed).
BOOL RemoveCatalogSignInfos(const std::wstring& baseName, std::wstring& errorText);

// `path` with its final ".ptn" (letter case exact) replaced by ".cat"; empty when the path does
// not end with ".ptn".
std::wstring GetCatFilePathFromPtnPath(const std::wstring& path);

// TRUE when the pattern file at `patternPath` is covered by a catalog signed by the maker,
// after installing its catalog file (the same path ending in ".cat") under `baseName` if that
// was needed. A catalog installed here that still does not cover the file is removed again.
// The two not-found cases replace `errorText`; the others leave the texts of the last query
// followed by those of a failed installation.
BOOL InstallAndCheckKxCatalogSign(const std::wstring& patternPath, const std::wstring& baseName,
                                  std::wstring& errorText);

// The pair check: TRUE when the catalog file beside the pattern file is itself a catalog of the
// maker that lists the pattern. It is installed under `baseName` whatever the database holds
// already (taking the place of the catalog of that name), and only the catalog of that name
// may vouch (QueryCatalogSignInfosOf): what is checked is that pair, byte for byte. A catalog
// installed here that does not list the pattern is removed again. The error texts as in
// InstallAndCheckKxCatalogSign.
BOOL InstallAndCheckKxCatalogPair(const std::wstring& patternPath, const std::wstring& baseName,
                                  std::wstring& errorText);

// Verifies the signatures embedded in the file that `verification` was prepared for, primary
// then secondary, and appends one entry per signature that can be named, until `signers` holds
// kMaxCatalogSigners. FALSE only when the file cannot be reached. The state is closed before
// every return and every new verification.
BOOL QueryEmbeddedSignInfos(const std::wstring& path, wintrust::Data& data,
                            std::vector<CatalogSignerInfo>& signers, std::wstring& errorText);

// The simple display name of signer 0's certificate in a WinVerifyTrust state; FALSE when the
// state holds no signer with a certificate. `name` is untouched on failure.
BOOL GetSignerNameFromStateData(HANDLE stateData, std::wstring& name);
