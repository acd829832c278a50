"""Board files for the tool's tests, built as JSON values instead of spliced together from text,
in the format of docs/boards.md. Values go in as given (a number as a JSON integer, a string
as a string), so that a test can also build a board with one member wrong on purpose:

    board_file(superio=[chip("IT8705F", ldn={"0x02": {"0xF1": "0x0C"}})],
               smbus=[smbus_host("A", devices={"0x5E": {"0x58": "0x71"}}, outcome="never")],
               pci=[pci_function("00:1f.2", "0x8086", "0x2652", class_code="0x010400")],
               faults=["reads_zero"])
"""
import json


def chip(model, port="0x2E", **members):
    """A Super I/O chip at its index port; members such as key, exit, registers, ldn."""
    return dict(port=port, chip=model, **members)


def smbus_host(layout, **members):
    """An SMBus host controller; members such as devices, completes_on_read, outcome."""
    return dict(layout=layout, **members)


def pci_function(at, vendor, device, class_code=None, **members):
    """A PCI function at "bus:device.function"; members such as revision, subsystem, dwords."""
    function = dict(at=at, vendor=vendor, device=device, **members)
    if class_code is not None:
        function["class"] = class_code
    return function


def board_file(superio=(), smbus=(), pci=(), faults=()):
    """The text of a board file with these chips, hosts, functions and faults."""
    parts = {"superio": superio, "smbus": smbus, "pci": pci, "faults": faults}
    return json.dumps({name: list(items) for name, items in parts.items() if items})
