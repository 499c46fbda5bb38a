"""orrery.read_scenario on the files users write: quoted names come without
their quotes, and the numbers are read as they stand."""

import numpy as np
import pytest

import orrery

HEADER = "name,mass,x,y,z,vx,vy,vz\n"


@pytest.mark.parametrize("line, name", [
    ('Sun,1,0,0,0,0,0,0', "Sun"),
    ('"Sun",1,0,0,0,0,0,0', "Sun"),
    (' "Alpha Centauri A" , 1,0,0,0,0,0,0', "Alpha Centauri A"),
    ('"Smith, J.",1,0,0,0,0,0,0', "Smith, J."),   # a comma inside the quotes is part of the name
    ('"say ""hi""",1,0,0,0,0,0,0', 'say "hi"'),   # CSV's doubled quote
])
def test_names_are_read_without_their_quotes(tmp_path, line, name):
    path = tmp_path / "scenario.csv"
    path.write_text("# G = 2.5\n" + HEADER + line + "\n")
    scenario = orrery.read_scenario(str(path))
    assert scenario.names == [name]
    assert scenario.G == 2.5 and scenario.mass.tolist() == [1.0]


def test_quoted_numbers_and_radius_column(tmp_path):
    path = tmp_path / "scenario.csv"
    path.write_text("name,mass,x,y,z,vx,vy,vz,radius\n"
                    '"a","0.5",1,2,3,4,5,6,"0.25"\n')
    scenario = orrery.read_scenario(str(path))
    assert scenario.names == ["a"] and scenario.mass.tolist() == [0.5]
    assert np.array_equal(scenario.position, [[1.0, 2.0, 3.0]]) and scenario.radius.tolist() == [0.25]


def test_a_short_line_is_refused_with_its_place(tmp_path):
    path = tmp_path / "scenario.csv"
    path.write_text(HEADER + '"b",1,0,0\n')
    with pytest.raises(ValueError, match=r"scenario.csv:2: 4 fields where the header has 8"):
        orrery.read_scenario(str(path))
