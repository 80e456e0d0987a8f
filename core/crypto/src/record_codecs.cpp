// The one instantiation of the readers and writers of the records declared in
// this module's headers, which declare them extern (ZORVIC_JSON_EXTERN_RECORD).
#include "zorvic/crypto/aead.hpp"
#include "zorvic/crypto/export_file.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/crypto/secret.hpp"

ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::Sealed);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::SealedBox);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::CustomField);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::FormatTag);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::ExportedField);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::ExportedSecret);
ZORVIC_JSON_INSTANTIATE_RECORD(zorvic::ExportContents);
