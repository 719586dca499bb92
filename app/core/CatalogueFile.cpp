#include "app/core/CatalogueFile.h"

namespace ondrelle {

CatalogueRead CatalogueFile::Read(const QString& fileName) {
    CatalogueRead read = ReadCatalogue(fileName);
    m_inFile = read.entries;
    return read;
}

Catalogue CatalogueFile::Appended(const QString& fileName) const {
    return EntriesNotIn(ReadCatalogue(fileName).entries, m_inFile);
}

bool CatalogueFile::Recreate(const Catalogue& catalogue, const CyclingSettings& cycling,
                             const QString& fileName, const std::optional<QString>& exitLastUsed) {
    if (!RecreateSettingsFile(catalogue, cycling, fileName, exitLastUsed))
        return false;
    m_inFile = catalogue;
    return true;
}

bool CatalogueFile::WriteDone(const Catalogue& catalogue, const CyclingSettings& cycling,
                              const QString& fileName) {
    const auto readable = static_cast<int>(ReadCatalogue(fileName).entries.size());
    if (!WriteDoneSettings(catalogue, cycling, fileName, readable))
        return false;
    m_inFile = catalogue;
    return true;
}

} // namespace ondrelle
