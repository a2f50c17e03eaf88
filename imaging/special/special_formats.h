#pragma once
// Adds the specialised formats (DICOM, JP2, J2K, Camera RAW, HD Photo) to the
// input/output component's format list, each in its place in the registry,
// and the JPEG 2000 codec's shutdown to the library's; call after
// RegisterFormatFilters and before LibraryStaticInit.
void RegisterSpecialFormats();
// Adds the descriptors of the formats this layer defines (DICOM, JP2, J2K,
// Camera RAW before the entries they have always stood before, HD Photo at the
// end) to the installed list; part of RegisterSpecialFormats.
void AddSpecialFormatDescriptors();
