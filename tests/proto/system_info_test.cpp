// Wire-exact checks of the system information messages and their container
// proto.SystemInfo.
#include "proto/system_info.pb.h"

#include <gtest/gtest.h>

#include "proto/desktop_extensions.pb.h"
#include "tests/proto/wire.h"

namespace proto_test {
namespace {

namespace si = proto::system_info;

// Sets every field of every system-information message, so a wrong field number or wire type
// anywhere changes the expected bytes. Booleans encode as varint 1.
TEST(SystemInfoTest, FullyPopulatedSystemInfo) {
  proto::SystemInfo m;
  auto* computer = m.mutable_computer();
  computer->set_name("pc");
  computer->set_domain("d");
  computer->set_workgroup("w");
  // 1 << 40 needs 41 bits, so it takes a six-byte varint.
  computer->set_uptime(1ULL << 40);
  auto* os = m.mutable_operating_system();
  os->set_name("Debian");
  os->set_version("12");
  os->set_arch("x86_64");
  m.mutable_motherboard()->set_manufacturer("m");
  m.mutable_motherboard()->set_model("b");
  auto* bios = m.mutable_bios();
  bios->set_vendor("v");
  bios->set_version("1.0");
  bios->set_date("2024");
  auto* cpu = m.mutable_processor();
  cpu->set_vendor("GenuineIntel");
  cpu->set_model("i7");
  cpu->set_packages(1);
  cpu->set_cores(8);
  cpu->set_threads(16);
  auto* module = m.mutable_memory()->add_modules();
  module->set_present(true);
  module->set_location("DIMM0");
  module->set_manufacturer("x");
  // 8 << 30 is 2^33, which takes a five-byte varint.
  module->set_size(8ULL << 30);
  module->set_type("DDR4");
  module->set_form_factor("SODIMM");
  module->set_part_number("pn");
  module->set_speed(3200);
  // An element with no fields set is still written, as a tag and a zero length (the `.message(1,
  // Wire())` below), so the number of modules survives a round trip.
  m.mutable_memory()->add_modules();  // an empty slot
  auto* drive = m.mutable_logical_drives()->add_drives();
  drive->set_path("/");
  drive->set_file_system("ext4");
  drive->set_total_size(500);
  drive->set_free_size(200);
  auto* printer = m.mutable_printers()->add_printers();
  printer->set_name("p");
  printer->set_is_default(true);
  printer->set_is_shared(true);
  printer->set_port("usb");
  printer->set_driver("drv");
  printer->set_jobs_count(2);
  printer->set_share_name("s");
  auto* adapter = m.mutable_network_adapters()->add_adapters();
  adapter->set_adapter_name("a");
  adapter->set_connection_name("c");
  adapter->set_iface("eth0");
  adapter->set_speed(1000000000);
  adapter->set_mac("00:11");
  adapter->set_dhcp_enabled(true);
  // Per the expected bytes, gateway is field 7, addresses field 8, dns field 9 and dhcp field 10,
  // each repeated.
  adapter->add_gateway("10.0.0.1");
  auto* address = adapter->add_addresses();
  address->set_ip("10.0.0.2");
  address->set_mask("255.0.0.0");
  adapter->add_dns("10.0.0.3");
  adapter->add_dhcp("10.0.0.4");

  const std::string expected =
      Wire()
          .message(1, Wire().bytes(1, "pc").bytes(2, "d").bytes(3, "w").varint(4, 1ULL << 40))
          .message(2, Wire().bytes(1, "Debian").bytes(2, "12").bytes(3, "x86_64"))
          .message(3, Wire().bytes(1, "m").bytes(2, "b"))
          .message(4, Wire().bytes(1, "v").bytes(2, "1.0").bytes(3, "2024"))
          .message(5, Wire().bytes(1, "GenuineIntel").bytes(2, "i7").varint(3, 1).varint(4, 8).varint(5, 16))
          .message(6, Wire()
                          .message(1, Wire()
                                          .varint(1, 1)
                                          .bytes(2, "DIMM0")
                                          .bytes(3, "x")
                                          .varint(4, 8ULL << 30)
                                          .bytes(5, "DDR4")
                                          .bytes(6, "SODIMM")
                                          .bytes(7, "pn")
                                          .varint(8, 3200))
                          .message(1, Wire()))
          .message(7, Wire().message(1, Wire().bytes(1, "/").bytes(2, "ext4").varint(3, 500).varint(4, 200)))
          .message(
              8,
              Wire().message(
                  1, Wire().bytes(1, "p").varint(2, 1).varint(3, 1).bytes(4, "usb").bytes(5, "drv").varint(6, 2).bytes(
                         7, "s")))
          .message(
              9, Wire().message(1, Wire()
                                       .bytes(1, "a")
                                       .bytes(2, "c")
                                       .bytes(3, "eth0")
                                       .varint(4, 1000000000)
                                       .bytes(5, "00:11")
                                       .varint(6, 1)
                                       .bytes(7, "10.0.0.1")
                                       .message(8, Wire().bytes(1, "10.0.0.2").bytes(2, "255.0.0.0"))
                                       .bytes(9, "10.0.0.3")
                                       .bytes(10, "10.0.0.4")));
  // The lambda copies the filled message into the fresh instance that golden() creates.
  // expectGoldens then also parses `expected` and checks that it serialises back unchanged.
  expectGoldens({golden<proto::SystemInfo>(
      "fully populated", [&](proto::SystemInfo& out) { out = m; }, expected)});
}

TEST(SystemInfoTest, AdapterKeepsExactlyItsRepeatedEntries) {
  // gw2 comes before gw1 on purpose: repeated strings must keep wire order, not be sorted.
  const std::string wire = Wire().bytes(7, "gw2").bytes(7, "gw1").message(8, Wire().bytes(1, "192.0.2.1"));
  si::NetworkAdapters::Adapter adapter;
  ASSERT_TRUE(adapter.ParseFromString(wire));
  ASSERT_EQ(adapter.gateway_size(), 2);
  EXPECT_EQ(adapter.gateway(0), "gw2");
  EXPECT_EQ(adapter.gateway(1), "gw1");
  ASSERT_EQ(adapter.addresses_size(), 1);
  EXPECT_EQ(adapter.addresses(0).ip(), "192.0.2.1");
  // Fields absent from the wire stay empty rather than picking up entries from the neighbouring
  // repeated fields.
  EXPECT_EQ(adapter.dns_size(), 0);
  EXPECT_EQ(adapter.dhcp_size(), 0);
  // The input is already in field-number order, so it must come back byte for byte.
  EXPECT_EQ(adapter.SerializeAsString(), wire);
}

TEST(SystemInfoTest, TypeNamesUseTheirPackage) {
  // GetTypeName gives the full name with the package, and nested types are joined with dots.
  EXPECT_EQ(si::Memory::Module().GetTypeName(), "proto.system_info.Memory.Module");
  EXPECT_EQ(si::NetworkAdapters::Adapter::Address().GetTypeName(), "proto.system_info.NetworkAdapters.Adapter.Address");
}

}  // namespace
}  // namespace proto_test
