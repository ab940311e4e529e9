"""The README's recipes for putting LUMO on an EFI system partition, run as
they stand there and booted on real firmware to the menu of a lumo.cfg.

A recipe is a fenced shell block of README.md whose first line is
"# recipe: NAME".  It runs from the top of a source tree with a build in
build/ and the configuration in lumo.cfg, and fills the directory $ESP,
which becomes the partition of the disk that boots.
"""

import os
import re
import subprocess

import pytest

from lumo_qemu import BUILD, REPO, Machine, make_esp_disk

BOOT_TIMEOUT = 120
ENTRY = "Installed by the recipe"
CONFIG = f'set timeout=-1\nmenuentry "{ENTRY}" {{ echo ran; }}\n'
RECIPE = re.compile(r"^```sh\n# recipe: (?P<name>[^\n]+)\n(?P<body>.*?)^```$",
                    re.MULTILINE | re.DOTALL)


def readme_recipes():
    text = (REPO / "README.md").read_text()
    return {m["name"]: m["body"] for m in RECIPE.finditer(text)}


def run_recipe(name, workdir):
    """Runs the recipe in workdir; the files it put on the partition, by
    their paths there."""
    recipes = readme_recipes()
    assert name in recipes, f"README.md has no recipe {name!r}: {sorted(recipes)}"
    (workdir / "build").symlink_to(BUILD.resolve())
    (workdir / "lumo.cfg").write_text(CONFIG)
    esp = workdir / "esp"
    done = subprocess.run(["sh", "-eu", "-c", recipes[name]], cwd=workdir,
                          env=dict(os.environ, ESP=str(esp)), capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, f"the recipe failed:\n{done.stdout}{done.stderr}"
    return {"/" + str(path.relative_to(esp)): path
            for path in sorted(esp.rglob("*")) if path.is_file()}


@pytest.mark.parametrize("name", ["plug-in folder", "self-contained image"])
def test_recipe_boots_to_the_menu(name, tmp_path):
    files = run_recipe(name, tmp_path)
    assert "/EFI/BOOT/BOOTIA32.EFI" in files
    plugins_on_disk = [path for path in files if path.endswith(".mod")]
    if name == "self-contained image":
        assert not plugins_on_disk
    else:
        assert "/EFI/lumo/i386-efi/normal.mod" in plugins_on_disk
    with Machine(make_esp_disk(tmp_path / "disk.img", files), tmp_path) as m:
        m.wait_for(ENTRY, BOOT_TIMEOUT)
        m.wait_for_screen(ENTRY, BOOT_TIMEOUT)
