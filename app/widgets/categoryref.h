#pragma once

#include <QString>

// A category as the pages see it: a value, not the tree that holds it.
struct CategoryRef
{
    QString cataid;
    QString name;
};
