// The Transact-SQL type table behind DescribeSqlType (ado/sql_types.h): one
// row per type name with the ADO type, size and attributes it reports.
#include "ado/sql_types.h"

#include <string>

#include "automation/variant.h"

namespace ado {
namespace {

struct Row {
  const char* name;
  std::int32_t type;
  std::int32_t size;  // fixed size in bytes; -1: the declared length
  std::int32_t extra;
};

// The numbers and sizes that SQL Server's own OLE DB provider reports.
constexpr Row kTypes[] = {
    {"int", adInteger, 4, adFldFixed},
    {"integer", adInteger, 4, adFldFixed},
    {"smallint", adSmallInt, 2, adFldFixed},
    {"tinyint", adUnsignedTinyInt, 1, adFldFixed},
    {"bigint", adBigInt, 8, adFldFixed},
    {"bit", adBoolean, 2, adFldFixed},
    {"decimal", adNumeric, 19, adFldFixed},
    {"numeric", adNumeric, 19, adFldFixed},
    {"money", adCurrency, 8, adFldFixed},
    {"smallmoney", adCurrency, 8, adFldFixed},
    {"float", adDouble, 8, adFldFixed},
    {"real", adSingle, 4, adFldFixed},
    {"char", adChar, -1, adFldFixed},
    {"varchar", adVarChar, -1, 0},
    {"nchar", adWChar, -1, adFldFixed},
    {"nvarchar", adVarWChar, -1, 0},
    {"sysname", adVarWChar, 128, 0},
    {"text", adLongVarChar, 2147483647, adFldLong},
    {"ntext", adLongVarWChar, 1073741823, adFldLong},
    {"datetime", adDBTimeStamp, 16, adFldFixed},
    {"smalldatetime", adDBTimeStamp, 16, adFldFixed},
    {"datetime2", adDBTimeStamp, 16, adFldFixed},
    {"date", adDBDate, 6, adFldFixed},
    {"time", adDBTime, 12, adFldFixed},
    {"uniqueidentifier", adGUID, 16, adFldFixed},
    {"binary", adBinary, -1, adFldFixed},
    {"varbinary", adVarBinary, -1, 0},
    {"image", adLongVarBinary, 2147483647, adFldLong},
    {"timestamp", adBinary, 8, adFldFixed | adFldRowVersion},
    {"rowversion", adBinary, 8, adFldFixed | adFldRowVersion},
};

}  // namespace

bool DescribeSqlType(std::string_view type_name, std::int32_t length, std::int32_t precision,
                     std::int32_t scale, bool nullable, ColumnInfo* info) {
  const std::string base = automation::LowerAscii(type_name);
  info->attributes = adFldUpdatable;
  if (nullable) info->attributes |= adFldMayBeNull | adFldIsNullable;
  for (const Row& row : kTypes) {
    if (base != row.name) continue;
    info->type = row.type;
    info->defined_size = row.size >= 0 ? row.size : length;
    info->attributes |= row.extra;
    info->sql_type = base;
    if (row.type == adNumeric) {
      info->precision = static_cast<std::uint8_t>(precision > 0 && precision <= 38 ? precision : 18);
      info->scale = static_cast<std::uint8_t>(scale >= 0 && scale <= info->precision ? scale : 0);
    } else if (base == "datetime2" || base == "time") {
      info->scale = static_cast<std::uint8_t>(scale >= 0 && scale <= 7 ? scale : 7);
      info->precision = static_cast<std::uint8_t>((base == "time" ? 8 : 19) +
                                                  (info->scale > 0 ? info->scale + 1 : 0));
    } else if (base == "datetime") {
      info->precision = 23;
      info->scale = 3;
    } else if (base == "smalldatetime") {
      info->precision = 16;
    } else if (base == "date") {
      info->precision = 10;
    }
    if (row.extra & adFldRowVersion) {
      info->attributes &= ~(adFldUpdatable | adFldMayBeNull | adFldIsNullable);
    }
    return true;
  }
  return false;
}

bool IsRowVersionTypeName(std::string_view type_name) {
  ColumnInfo info;
  return DescribeSqlType(type_name, 0, 0, 0, false, &info) && (info.attributes & adFldRowVersion) != 0;
}

bool IsCharacterTypeName(std::string_view type_name) {
  ColumnInfo info;
  if (!DescribeSqlType(type_name, 0, 0, 0, false, &info)) return false;
  switch (info.type) {
    case adChar:
    case adVarChar:
    case adWChar:
    case adVarWChar:
    case adLongVarChar:
    case adLongVarWChar:
      return true;
    default:
      return false;
  }
}

bool RoundToColumnType(const ColumnInfo& info, std::int64_t* ticks) {
  const std::int64_t day = *ticks / automation::kTicksPerDay * automation::kTicksPerDay;
  const std::int64_t time = *ticks - day;
  std::int64_t rounded = time;
  if (info.sql_type == "datetime") {
    const std::int64_t parts = (time * 3 + 50000) / 100000;  // 1/300 s is 100000/3 ticks
    rounded = (parts * 10 + 1) / 3 * 10000;                  // to the millisecond
  } else if (info.sql_type == "smalldatetime") {
    constexpr std::int64_t kMinute = 60 * automation::kTicksPerSecond;
    rounded = (time + kMinute / 2) / kMinute * kMinute;
  } else if (info.sql_type == "datetime2" || info.sql_type == "time") {
    std::int64_t unit = 1;
    for (int k = info.scale; k < 7; ++k) unit *= 10;
    rounded = (time + unit / 2) / unit * unit;
    // A time of day has no next day: it comes round to midnight.
    if (info.sql_type == "time") rounded %= automation::kTicksPerDay;
  } else if (info.sql_type == "date") {
    rounded = 0;
  }
  *ticks = day + rounded;
  return *ticks < 3652059 * automation::kTicksPerDay;
}

}  // namespace ado
