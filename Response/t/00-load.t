use strict;
use warnings;
use Test::More;
use B ();
use Config;
use File::Spec;

BEGIN { use_ok('Response') }

is(Response->VERSION, '5.3', 'package version');

# The whole method table, per class, in registration order.
my %subs = (
    Response          => [qw(get_response_from_file)],
    PazPtr            => [qw(DESTROY poles pole_errors zeros zero_errors normalization sort)],
    IirPtr            => [qw(DESTROY poles pole_errors zeros zero_errors normalization)],
    FirPtr            => [qw(DESTROY samplerate decimation_factor seed_decimation_offset midpoint
                             numerator_coefficients numerator_coefficient_errors
                             denominator_coefficients denominator_coefficient_errors)],
    FapPtr            => [qw(DESTROY frequencies amplitudes amplitude_errors phases phase_errors)],
    Fap2Ptr           => [qw(DESTROY frequencies amplitudes amplitude_errors_high amplitude_errors_low
                             phases phase_errors_high phase_errors_low)],
    Response_groupPtr => [qw(DESTROY sequence id description author apply params eval)],
    ResponsePtr       => [qw(DESTROY filename groups eval)],
);
my $total = 0;
for my $class (sort keys %subs) {
    no strict 'refs';
    # XSLoader installs the bootstrap itself as Response::bootstrap.
    my @have = sort grep { defined &{"${class}::$_"} && !($class eq 'Response' && $_ eq 'bootstrap') }
        keys %{"${class}::"};
    is_deeply(\@have, [ sort @{ $subs{$class} } ], "$class has exactly its subs");
    for my $name (@{ $subs{$class} }) {
        my $cv = B::svref_2object(\&{"${class}::$name"});
        ok($cv->XSUB && $cv->FILE eq 'Response.cpp', "${class}::$name is an XSUB of Response.cpp")
            or diag('file: ', $cv->FILE);
        ok(!defined prototype("${class}::$name"), "${class}::$name has no prototype");
        $total++;
    }
}
is($total, 49, 'every sub of the method table');

# No inheritance is set up between the classes.
{
    no strict 'refs';
    is_deeply(\@{"${_}::ISA"}, [], "$_ inherits from nothing") for grep { $_ ne 'Response' } sort keys %subs;
}

# Child perls run against this build tree.
my @blib = map { "-I" . File::Spec->rel2abs($_) } qw(blib/lib blib/arch);
sub child {
    my ($code) = @_;
    my $out = qx{"$^X" @blib -e '$code' 2>&1};
    return ($out, $? >> 8);
}

{
    my ($out, $rc) = child('use Response; print Response->VERSION');
    is($out, '5.3', 'a fresh perl loads the module and reports 5.3');
    is($rc, 0, '... and exits cleanly');
}

# The bootstrap refuses a version other than its own, whether passed to it
# or declared by the package, and then registers nothing.
for my $case (
    [ 'passed 5.4',    'require XSLoader; XSLoader::load(q(Response), q(5.4))',
      qr/Response object version 5\.3 does not match bootstrap parameter 5\.4/ ],
    [ 'declared 5.2',  'package Response; our $VERSION = q(5.2); require XSLoader; XSLoader::load(q(Response))',
      qr/Response object version 5\.3 does not match \$Response::VERSION 5\.2/ ],
) {
    my ($what, $code, $want) = @$case;
    my ($out, $rc) = child("$code; print defined(&PazPtr::poles) ? q(registered) : q(loaded)");
    like($out, $want, "version $what: the bootstrap fails");
    isnt($rc, 0, "version $what: the load dies");
    unlike($out, qr/registered|loaded/, "version $what: nothing runs after the failed load");
}

SKIP: {
    my $nm = (grep { -x "$_/nm" } File::Spec->path)[0];
    skip 'nm is not installed', 1 unless $nm;
    my $so = 'blib/arch/auto/Response/Response.so';
    my @syms = map { (split ' ')[-1] } grep { /\S/ } qx{"$nm/nm" -D --defined-only $so};
    is_deeply(\@syms, ['boot_Response'], 'only boot_Response is exported');
}

done_testing;
