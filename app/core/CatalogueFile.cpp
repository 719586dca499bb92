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
    if (!WriteDoneSettings(catalogue, cycling, fileName))
        return false;
    // Done writes over the sections it holds and keeps those beyond them.
    Catalogue inFile = catalogue;
    if (m_inFile.size() > catalogue.size())
        inFile += m_inFile.mid(catalogue.size());
    m_inFile = inFile;
    return true;
}

} // namespace ondrelle
