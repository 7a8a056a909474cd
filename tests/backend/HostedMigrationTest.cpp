#include "backend/local/HostedMigration.h"

#include <QFile>

#include <gtest/gtest.h>

namespace lumack::test {
namespace {

// The migration in the repository is what the table description gives today; after a change of
// the description, `cmake --build <build> --target hosted-migration` writes it again.
TEST(HostedMigrationTest, CheckedInFileIsTheOneTheTableDescriptionGives)
{
    QFile file(QStringLiteral(LUMACK_HOSTED_MIGRATION));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    EXPECT_EQ(QString::fromUtf8(file.readAll()).toStdString(), backend::local::hostedMigrationSql().toStdString())
        << "the migration is out of date: build the target hosted-migration";
}

} // namespace
} // namespace lumack::test
