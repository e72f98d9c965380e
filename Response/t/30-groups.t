# Group accessors: sequence, id, description, author, apply, params.
use strict;
use warnings;
use Test::More;
use B ();
use FindBin;
use lib "$FindBin::Bin/lib";
use RespTest qw(load_stages croaked forge buffer group_record paz_record);
use Response;

sub kind {
    my $f = B::svref_2object(\$_[0])->FLAGS;
    return $f & B::SVf_POK ? 'PV' : $f & B::SVf_NOK ? 'NV' : $f & B::SVf_IOK ? 'IV' : 'other';
}

my $desc12 = 'ABCDEFGHIJKL';
my $auth44 = 'a' x 20 . ' ' . 'b' x 23;
my $r = load_stages(
    qq({"type": "PAZ", "sequence": 3, "description": "$desc12", "author": "$auth44", "apply": 0,
        "poles": [[-2, 1]], "zeros": []}),
    '{"type": "FAP", "frequencies": [1, 2], "amplitudes": [1, 1], "phases": [0, 0]}',
    '{"type": "FIR", "samplerate": 100, "numerator": [1]}',
    '{"type": "IIR", "samplerate": 100, "poles": [], "zeros": []}',
    '{"type": "FAP2", "description": " pad ", "frequencies": [1, 2], "amplitudes": [1, 1], "phases": [0, 0]}',
    '{"type": "POLYNOMIAL", "author": "poly", "coefficients": [0, 2.5]}',
);
my @g = $r->groups;
is(scalar @g, 6, 'six groups');

# [tag, class, sequence, description, author, apply] per group.
my @want = (
    [ 'PAZ',     'PazPtr',  3, $desc12, $auth44, 0 ],
    [ 'FAP',     'FapPtr',  2, undef,   undef,   1 ],
    [ 'FIR',     'FirPtr',  3, undef,   undef,   1 ],
    [ 'IIR',     'IirPtr',  4, undef,   undef,   1 ],
    [ 'FAP2',    'Fap2Ptr', 5, ' pad ', undef,   1 ],
    [ 'UNKNOWN', undef,     6, undef,   'poly',  1 ],
);
for my $i (0 .. $#want) {
    my ($tag, $class, $seq, $desc, $auth, $apply) = @{ $want[$i] };
    my $g = $g[$i];
    is_deeply([ $g->id ], [$tag], "group $i: id $tag");
    is_deeply([ $g->sequence ], [$seq], "group $i: sequence");
    is_deeply([ $g->description ], [ defined $desc ? $desc : () ], "group $i: description");
    is_deeply([ $g->author ], [ defined $auth ? $auth : () ], "group $i: author");
    is_deeply([ $g->apply ], [$apply], "group $i: apply");
    is(kind(my $s = $g->sequence), 'IV', "group $i: sequence is an integer");
    is(kind(my $a = $g->apply), 'IV', "group $i: apply is an integer");
    my @p = $g->params;
    if (defined $class) {
        is(scalar @p, 1, "group $i: params gives one object");
        is(ref $p[0], $class, "group $i: of class $class");
    }
    else {
        is_deeply(\@p, [], "group $i: params gives nothing");
        my $s = $g->params;
        ok(!defined $s, "group $i: params in scalar context is undef");
    }
}

# Absent texts are nothing, not empty strings; undef in scalar context.
{
    my $d = $g[1]->description;
    ok(!defined $d, 'absent description: undef in scalar context');
}

# Two params calls: two objects on one record.
{
    my ($p1, $p2) = ($g[0]->params, $g[0]->params);
    isnt($p1, $p2, 'params makes a new object each call');
    is($$p1, $$p2, '... carrying the same address');
    is_deeply([ $p2->poles ], [ -2, 1 ], '... reading the same record');
}

# Records by hand: codes no file gives, null pvt, bytes after a NUL.
{
    my $paz = buffer(paz_record(normalization => 7, frequency => 8));
    my @cases = (
        [ 'code 5',  { id => 5, pvt => $paz },  'UNKNOWN', 0 ],
        [ 'code -1', { id => -1, pvt => $paz }, 'UNKNOWN', 0 ],
        [ 'code 0, null pvt', { id => 0 }, 'PAZ', 1 ],
    );
    for my $case (@cases) {
        my ($what, $fields, $tag, $n) = @$case;
        my $g = forge('Response_groupPtr', group_record(%$fields));
        is($g->id, $tag, "$what: id $tag");
        my @p = $g->params;
        is(scalar @p, $n, "$what: params gives $n value(s)");
        ok(!defined $p[0], "$what: no object") if $n;
    }
    my $g = forge('Response_groupPtr', group_record(id => 0, pvt => $paz, sequence => -1, apply => -5,
        description => "ab\0cd", author => "\0xyz"));
    is_deeply([ $g->params->normalization ], [ 7, 8 ], 'params object reads the record at pvt');
    is_deeply([ $g->sequence ], [-1], 'negative sequence');
    is_deeply([ $g->apply ], [-5], 'negative apply');
    is_deeply([ $g->description ], ['ab'], 'text stops at the first NUL');
    is_deeply([ $g->author ], [], 'a NUL first byte: nothing');
    my $bytes = forge('Response_groupPtr', group_record(description => "\xe9t\xe9"));
    my ($d) = $bytes->description;
    is($d, "\xe9t\xe9", 'texts are bytes as stored');
    ok(!utf8::is_utf8($d), '... not decoded');
}

# Returned scalars are copies.
{
    my ($s) = $g[0]->sequence;
    $s = 99;
    is($g[0]->sequence, 3, 'changing a result leaves the record alone');
}

done_testing;
