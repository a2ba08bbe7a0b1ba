// The stored access details of the management processor: the one record class
// kept in the local database (table "COXUKelDetails"). The access layer
// enciphers the credential fields before it hands them over.
#pragma once

#include "intent/hintent.h"

class COXUKelDetails : public CHIntentInheritor {
public:
    COXUKelDetails();
    COXUKelDetails(const COXUKelDetails& other) = default;
    ~COXUKelDetails() override = default;
    COXUKelDetails* clone() const override { return new COXUKelDetails(*this); }
    COXUKelDetails* instance() const override { return new COXUKelDetails(); }

    // True once the class is in the registry; referencing it keeps the
    // registration linked into every program that opens the database.
    static bool registered();
};
